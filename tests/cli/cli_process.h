#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qv::test {

// How a run of qv2716e-cli ended.
struct CliResult {
    bool exited = false; // ended by exit(), not by a signal or the bound
    int status = -1;     // the exit status when exited
    int signal = 0;      // the signal that ended it, when it did not exit
    bool timedOut = false;
    std::string out;
    std::string err;
    double cpuSeconds = 0.0; // all the CPU time the run used
};

// qv2716e-cli run as a child process with its standard output and error captured. Every wait is
// bounded; a child still running at the bound (or at destruction) is killed.
class CliProcess {
public:
    explicit CliProcess(const std::vector<std::string>& args);
    // With standard output appended to the file at `stdoutPath` (/dev/full, a file on a small
    // disk) instead of a pipe; out() then stays empty.
    CliProcess(const std::vector<std::string>& args, const std::string& stdoutPath);
    // Another program of the tool (the window's qv2716e-tool) run the same way, for what both
    // programs must say alike.
    struct Program {
        std::string path;
    };
    CliProcess(const Program& program, const std::vector<std::string>& args);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads output until standard output holds `lines` complete lines; false at the bound.
    bool waitForLines(std::size_t lines, std::chrono::milliseconds bound);

    void signal(int sig);

    // The reader of standard output goes away, as `| head -1` does once it has its line.
    void closeOutput();

    // Waits for the end, reading all output; kills the child at the bound.
    CliResult finish(std::chrono::milliseconds bound = std::chrono::seconds(30));

    const std::string& out() const { return out_; }
    int pid() const { return pid_; }

private:
    void start(std::string program, const std::vector<std::string>& args,
               const std::string& stdoutPath);
    bool pump(std::chrono::milliseconds wait); // false when both pipes are at their end

    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

// The program the tests run: the build's qv2716e-cli, or QV_CLI_UNDER_TEST when it is set.
std::string CliPath();

// Runs the command line to its end: qv2716e-cli with args.
CliResult RunCli(const std::vector<std::string>& args);
// Another program to its end, as RunCli runs qv2716e-cli.
CliResult RunProgram(const std::string& path, const std::vector<std::string>& args);
// The same with standard output appended to a file.
CliResult RunCliTo(const std::vector<std::string>& args, const std::string& stdoutPath);

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

} // namespace qv::test
