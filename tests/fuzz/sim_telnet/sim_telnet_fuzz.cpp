// libFuzzer target: any bytes from a client, in any pieces, into the simulator's RFC 2217
// server. Traps on the first input that breaks a property.

#include "sim_telnet_check.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::fuzz::sim_telnet::Problems problems = qv::fuzz::sim_telnet::Check({data, size});
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "sim_telnet property broken: %s\n", problem.c_str());
    }
    if (!problems.empty()) {
        __builtin_trap();
    }
    return 0;
}
