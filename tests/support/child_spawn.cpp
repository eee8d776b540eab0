#include "child_spawn.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace qv::test {
namespace {

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

pid_t SpawnWithPipes(const std::vector<std::string>& argv, int* out, int* err,
                     const std::vector<std::string>& env) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || (err != nullptr && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        return -1;
    }
    // Everything the child needs is made before the fork: after it, in a process that may have
    // threads, only async-signal-safe calls are made.
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = env.empty() ? std::vector<char*>() : Pointers(env);
    char** environment = env.empty() ? environ : envp.data();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        if (::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
            (err != nullptr && ::dup2(errPipe[1], STDERR_FILENO) < 0)) {
            ::_exit(127);
        }
        ::execvpe(args[0], args.data(), environment);
        ::_exit(127);
    }
    // Only descriptors of pipes close here, whose closing loses nothing: the results are not
    // looked at.
    static_cast<void>(::close(outPipe[1]));
    if (err != nullptr) {
        static_cast<void>(::close(errPipe[1]));
    }
    if (pid < 0) {
        static_cast<void>(::close(outPipe[0]));
        if (err != nullptr) {
            static_cast<void>(::close(errPipe[0]));
        }
        return -1;
    }
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    *out = outPipe[0];
    if (err != nullptr) {
        ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
        *err = errPipe[0];
    }
    return pid;
}

} // namespace qv::test
