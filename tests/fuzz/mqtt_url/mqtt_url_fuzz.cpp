// libFuzzer target: any text as watch --mqtt's broker URL. Traps on the first input that breaks
// a property.

#include "mqtt_url_check.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::fuzz::mqtt_url::Problems problems =
        qv::fuzz::mqtt_url::Check(qv::fuzz::mqtt_url::CaseFromInput({data, size}));
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "mqtt_url property broken: %s\n", problem.c_str());
    }
    if (!problems.empty()) {
        __builtin_trap();
    }
    return 0;
}
