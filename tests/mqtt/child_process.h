#pragma once

#include "temp_dir.h"

#include <chrono>
#include <string>
#include <vector>

namespace qv::test {

// A program run by a test, its standard output readable through a pipe, its standard error to
// a file (or inherited). Killed with SIGKILL and reaped at destruction if still running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& args, const std::string& errorFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    bool running();
    void signal(int sig);
    // Waits for the end; the exit status, or -1 at the bound or after a signal.
    int wait(std::chrono::milliseconds bound);
    // Reads standard output until it holds `line` as a whole line; false at the bound.
    bool waitForLine(const std::string& line, std::chrono::milliseconds bound);

private:
    int pid_ = -1;
    int outFd_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::string out_;
};

// Runs a program to its end (at most the bound) and gives its exit status, -1 when it failed.
int RunTool(const std::vector<std::string>& args,
            std::chrono::milliseconds bound = std::chrono::seconds(30));

} // namespace qv::test
