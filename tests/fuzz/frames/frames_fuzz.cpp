// libFuzzer target: any texts in the boxes through the input checks of every request, and every
// accepted input through its request builder. Traps on the first input that breaks a property.

#include "frames_check.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::fuzz::frames::FramesCase c = qv::fuzz::frames::CaseFromInput({data, size});
    const qv::fuzz::frames::Problems problems = qv::fuzz::frames::Check(c);
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "frames property broken: %s\n", problem.c_str());
    }
    if (!problems.empty()) {
        __builtin_trap();
    }
    return 0;
}
