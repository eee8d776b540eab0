// libFuzzer target: the number test and its conversions on any text, and ToInteger on any
// double (the first eight bytes read as one, which reaches infinities, NaNs and subnormals).

#include "number_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so a read past the text's end is caught.
    const std::vector<char> text(data, data + size);
    qv::fuzz::number::Problems problems =
        qv::fuzz::number::CheckText(std::string_view(text.data(), text.size()));
    if (size >= sizeof(double)) {
        double value = 0;
        std::memcpy(&value, data, sizeof value);
        for (std::string& problem : qv::fuzz::number::CheckToInteger(value)) {
            problems.push_back(std::move(problem));
        }
    }
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "number property broken: %s\n", problem.c_str());
    }
    if (!problems.empty()) {
        __builtin_trap();
    }
    return 0;
}
