// libFuzzer target: the reply decoder in any receive mode, with any start-address text and
// decimal separator, on replies of any length. Traps on the first input that breaks a property.

#include "decoder_check.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::fuzz::decoder::DecoderCase c = qv::fuzz::decoder::CaseFromInput({data, size});
    const qv::fuzz::decoder::Problems problems = qv::fuzz::decoder::Check(c);
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "decoder property broken: %s\n", problem.c_str());
    }
    if (!problems.empty()) {
        __builtin_trap();
    }
    return 0;
}
