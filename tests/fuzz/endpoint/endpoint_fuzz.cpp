// libFuzzer target: any text as the line's name, for a connection and for a listener. Traps on
// the first input that breaks a property.

#include "endpoint_check.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::fuzz::endpoint::EndpointCase c = qv::fuzz::endpoint::CaseFromInput({data, size});
    const qv::fuzz::endpoint::Problems problems = qv::fuzz::endpoint::Check(c);
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "endpoint property broken: %s\n", problem.c_str());
    }
    if (!problems.empty()) {
        __builtin_trap();
    }
    return 0;
}
