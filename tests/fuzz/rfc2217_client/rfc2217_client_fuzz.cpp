// libFuzzer target: any bytes from a serial server, in any pieces, into the RFC 2217 client's
// Telnet session. Traps on the first input that breaks a property.

#include "rfc2217_client_check.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::fuzz::rfc2217_client::Problems problems =
        qv::fuzz::rfc2217_client::Check({data, size});
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "rfc2217_client property broken: %s\n", problem.c_str());
    }
    if (!problems.empty()) {
        __builtin_trap();
    }
    return 0;
}
