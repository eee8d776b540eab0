// libFuzzer target: any bytes at any times and rates through the simulator's request framer, in
// either framing. Traps on the first input that breaks a property.

#include "sim_framer_check.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::fuzz::sim_framer::Problems problems = qv::fuzz::sim_framer::Check({data, size});
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "sim_framer property broken: %s\n", problem.c_str());
    }
    if (!problems.empty()) {
        __builtin_trap();
    }
    return 0;
}
