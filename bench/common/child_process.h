#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qv::bench {

// A program run as a child process, its standard output on a pipe to us or thrown away. Its CPU
// time is its own: getrusage RUSAGE_SELF in a benchmark does not count it. Killed (SIGKILL) and
// reaped when the object goes, if still running.
class ChildProcess {
public:
    enum class Output { Pipe, Discard };

    // Starts argv[0] (looked up in PATH unless it names a path) with these arguments. Throws
    // std::runtime_error when it cannot be started.
    ChildProcess(std::vector<std::string> argv, Output output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Whether it is still running; one that ended is reaped.
    bool running();

    // The next line of its output, without the newline; nothing at the end of its output or
    // once the deadline has passed.
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline);
    // Stops reading its output: what it writes there afterwards is its own business.
    void closeOutput();

    // SIGTERM, then SIGKILL once `bound` has passed; reaps it.
    void stop(std::chrono::milliseconds bound);

private:
    int pid_ = -1;
    int out_ = -1;
};

} // namespace qv::bench
