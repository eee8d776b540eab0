// WatchedChild and MemoryKbOf of hostile_server.h: a program under test watched while it runs.

#include "child_spawn.h"
#include "hostile_server.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (sanitizer/allocator_interface.h, which GCC does not ship).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

extern char** environ;

namespace qv::test {
namespace {

// How often the memory of a running child is looked at: often enough that a program growing
// by hundreds of MB a second is seen well before its end.
constexpr int kSampleEveryMs = 5;
// A sanitizer reserves terabytes at the start: a VmData past 1 TB (2^30 kB) is that.
constexpr long kReservedByASanitizerKb = 1L << 30;
// How long the output of a child that has ended is waited for.
constexpr std::chrono::milliseconds kDrainBound{500};

// The test's environment, with the address sanitizer's quarantine of freed memory kept small:
// it holds up to 256 MB of what a program freed by default, which is the sanitizer's memory and
// not the program's, and would stand in the figure the program is held to.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("ASAN_OPTIONS=")) {
            asan = text + ":";
        } else {
            env.push_back(text);
        }
    }
    env.push_back(asan + "quarantine_size_mb=8:thread_local_quarantine_size_kb=256");
    return env;
}

long StatusKb(const std::string& status, const std::string& key) {
    const std::size_t at = status.find("\n" + key + ":");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + key.size() + 2);
}

// VmData and RssAnon of a process, in kB; zeros when it is gone. A sanitized program's figure is
// its anonymous resident memory: what it allocated and what the sanitizer keeps for it, but not
// the pages of its own code read from its file, which grow with every header a sanitized build
// instruments (tens of MB) and say nothing of what a peer made it hold.
struct Figures {
    long data = 0;
    long resident = 0;
};

Figures FiguresOf(pid_t pid) {
    // Read with plain calls: a process that ends meanwhile makes the read fail (ESRCH), which a
    // stream would throw for.
    const int fd =
        ::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string status = "\n";
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        status.append(buffer, static_cast<std::size_t>(got));
    }
    static_cast<void>(::close(fd)); // read only: its close loses nothing
    return {StatusKb(status, "VmData"), StatusKb(status, "RssAnon")};
}

} // namespace

long MemoryKbOf(pid_t pid) {
    const Figures figures = FiguresOf(pid);
    return figures.data >= kReservedByASanitizerKb ? figures.resident : figures.data;
}

long OwnMemoryKb() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return MemoryKbOf(::getpid());
#endif
}

WatchedChild::WatchedChild(const std::vector<std::string>& argv) {
    started_ = std::chrono::steady_clock::now();
    pid_ = SpawnWithPipes(argv, &outFd_, &errFd_, ChildEnvironment());
    if (pid_ < 0) {
        end_.ended = true;
        end_.err = "could not start " + argv.front();
        return;
    }
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    watcher_ = std::thread([this] { watch(); });
}

WatchedChild::~WatchedChild() {
    if (pid_ > 0) {
        finish(std::chrono::milliseconds(0));
    }
    if (watcher_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        watcher_.join();
    }
    for (const int fd : {outFd_, errFd_, pidFd_}) {
        if (fd >= 0) {
            static_cast<void>(::close(fd)); // read ends and a process's: nothing to lose
        }
    }
}

// Reads what came, samples the memory and notices the end, until the child has ended and its
// output is read, or the watch is stopped.
void WatchedChild::watch() {
    bool outOpen = true;
    bool errOpen = true;
    bool running = true;
    for (;;) {
        pollfd waits[3] = {{outOpen ? outFd_ : -1, POLLIN, 0},
                           {errOpen ? errFd_ : -1, POLLIN, 0},
                           {running ? pidFd_ : -1, POLLIN, 0}};
        ::poll(waits, 3, kSampleEveryMs);
        char buffer[16384];
        std::lock_guard lock(mutex_);
        for (int i = 0; i < 2; ++i) {
            bool& open = i == 0 ? outOpen : errOpen;
            if (!open || !(waits[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const ssize_t got = ::read(i == 0 ? outFd_ : errFd_, buffer, sizeof buffer);
            if (got <= 0) {
                open = got < 0 && errno == EAGAIN;
                continue;
            }
            std::string& kept = i == 0 ? end_.out : end_.err;
            (i == 0 ? end_.outBytes : end_.errBytes) += static_cast<std::size_t>(got);
            kept.append(buffer, std::min(static_cast<std::size_t>(got),
                                         kKeptOutput - std::min(kKeptOutput, kept.size())));
        }
        running = !end_.ended;
        if (running) {
            const Figures figures = FiguresOf(pid_);
            peakData_ = std::max(peakData_, figures.data);
            peakResident_ = std::max(peakResident_, figures.resident);
            // A sanitizer's reservation shows at its start, and part of it may be seen before
            // the whole: once it is seen, the resident size is the figure for the whole run.
            sanitized_ = sanitized_ || figures.data >= kReservedByASanitizerKb;
            end_.peakMemoryKb = sanitized_ ? peakResident_ : peakData_;
        }
        if (!end_.ended) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                const auto now = std::chrono::steady_clock::now();
                end_.ended = true;
                end_.exited = WIFEXITED(status);
                end_.status = end_.exited ? WEXITSTATUS(status) : -1;
                end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                end_.sinceStart =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - started_);
                if (signalled_ != std::chrono::steady_clock::time_point{}) {
                    end_.sinceSignal =
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - signalled_);
                }
            }
        }
        drained_ = end_.ended && !outOpen && !errOpen;
        changed_.notify_all();
        if (stop_ || drained_) {
            return;
        }
    }
}

bool WatchedChild::waitForLines(std::size_t lines, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
        return static_cast<std::size_t>(std::count(end_.out.begin(), end_.out.end(), '\n')) >=
               lines;
    });
}

void WatchedChild::signal(int sig) {
    std::lock_guard lock(mutex_);
    if (!end_.ended) {
        signalled_ = std::chrono::steady_clock::now();
        ::kill(pid_, sig);
    }
}

WatchedEnd WatchedChild::finish(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (pid_ < 0) {
        return end_;
    }
    if (!changed_.wait_for(lock, bound, [&] { return end_.ended; })) {
        // Still running at the bound: it is killed, and its end says it did not end by itself.
        ::kill(pid_, SIGKILL);
        lock.unlock();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        lock.lock();
        WatchedEnd killed = end_;
        killed.ended = false;
        killed.sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started_);
        end_.ended = true;
        pid_ = -1;
        return killed;
    }
    // The rest of its output; a descendant that keeps the pipes open is not waited for long.
    changed_.wait_for(lock, kDrainBound, [&] { return drained_; });
    pid_ = -1;
    return end_;
}

std::string WatchedChild::out() {
    std::lock_guard lock(mutex_);
    return end_.out;
}

std::string WatchedChild::err() {
    std::lock_guard lock(mutex_);
    return end_.err;
}

} // namespace qv::test
