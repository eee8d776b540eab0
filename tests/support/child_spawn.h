#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::test {

// Runs `argv` (argv[0] a path, or a name looked up in PATH) as a child process with its
// standard output, and its standard error when `err` is given, on pipes whose read ends are
// returned (non-blocking, close-on-exec); `env` as its environment, the test's own when empty.
// The child is killed when the thread that started it ends, so nothing outlives a test that
// crashed. -1 when it could not be started.
pid_t SpawnWithPipes(const std::vector<std::string>& argv, int* out, int* err,
                     const std::vector<std::string>& env = {});

} // namespace qv::test
