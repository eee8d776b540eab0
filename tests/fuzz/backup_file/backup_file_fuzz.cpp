// libFuzzer target: any file contents as a backup for restore. Traps on the first input that
// breaks a property.

#include "backup_file_check.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::fuzz::backup_file::BackupCase c = qv::fuzz::backup_file::CaseFromInput({data, size});
    const qv::fuzz::backup_file::Problems problems = qv::fuzz::backup_file::Check(c);
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "backup_file property broken: %s\n", problem.c_str());
    }
    if (!problems.empty()) {
        __builtin_trap();
    }
    return 0;
}
