#include "com_port_server.h"
#include "loopback.h"
#include "name_lookup.h"
#include "rfc2217_stream.h"
#include "tcp_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A real signal during an open that waits on the network: the open takes the signals its mask
// lets through in each wait and ends when the stop is asked for, naming the server.
namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> gSignals{0};

void CountSignal(int) {
    gSignals.fetch_add(1);
}

// The signal blocked in this thread (and so in every thread it starts) with a handler that
// counts it; the mask an open waits with lets it through. Put back as it was at the end.
class SignalWatch {
public:
    explicit SignalWatch(int signal) : signal_(signal) {
        gSignals = 0;
        struct sigaction action {};
        action.sa_handler = &CountSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal_, &action, &before_);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, signal_);
        pthread_sigmask(SIG_BLOCK, &blocked, &maskBefore_);
        pthread_sigmask(SIG_BLOCK, nullptr, &waitMask_);
        sigdelset(&waitMask_, signal_);
    }
    ~SignalWatch() {
        if (sender_.joinable()) {
            sender_.join();
        }
        // A signal still pending is taken here, by the handler, before the mask is put back.
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, signal_)) {
            sigsuspend(&waitMask_);
        }
        pthread_sigmask(SIG_SETMASK, &maskBefore_, nullptr);
        sigaction(signal_, &before_, nullptr);
    }

    // The signal sent to the whole process by a thread of its own, once `after` has passed.
    void sendAfter(std::chrono::milliseconds after) {
        sender_ = std::thread([this, after] {
            std::this_thread::sleep_for(after); // a moment into the open's wait
            ::kill(::getpid(), signal_);
        });
    }

    OpenInterrupt interrupt(bool stop) const {
        return {&waitMask_, [stop] { return stop && gSignals.load() > 0; }};
    }

private:
    int signal_;
    struct sigaction before_ {};
    sigset_t maskBefore_{};
    sigset_t waitMask_{};
    std::thread sender_;
};

// A listener whose queue of one is full: the connect waits unanswered.
struct Blackhole {
    Blackhole() : listener("127.0.0.1", 0) {
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(listener.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Blackhole() { ::close(filler); }
    test::Listener listener;
    int filler = -1;
    bool ok = false;
};

// How soon a stop must end the open: a Ctrl-C is answered within a tenth of a second; the
// margin is for a loaded test machine.
constexpr auto kAnswered = 1s;

class OpenStopped : public testing::TestWithParam<int> {};

TEST_P(OpenStopped, DuringTheConnect) {
    SignalWatch watch(GetParam());
    Blackhole hole;
    ASSERT_TRUE(hole.ok);
    TcpStream stream(5s);
    stream.setOpenInterrupt(watch.interrupt(true));
    watch.sendAfter(100ms);
    const auto start = Clock::now();
    EXPECT_FALSE(stream.open("tcp://" + hole.listener.hostPort(), transport::LineFormat{9600}));
    EXPECT_LT(Clock::now() - start, 100ms + kAnswered);
    EXPECT_EQ(stream.openFailure(), OpenFailure::Interrupted);
    EXPECT_EQ(stream.openError(), "the open of " + hole.listener.hostPort() + " was stopped");
    EXPECT_FALSE(stream.isOpen());
}

TEST_P(OpenStopped, WhileTheServerIsToAgree) {
    SignalWatch watch(GetParam());
    test::ComPortServer server(test::ComPortServer::Answer::Silent);
    Rfc2217Stream stream(kOpenBound, 5s);
    stream.setOpenInterrupt(watch.interrupt(true));
    watch.sendAfter(100ms);
    const auto start = Clock::now();
    EXPECT_FALSE(stream.open(server.where(), transport::LineFormat{9600}));
    EXPECT_LT(Clock::now() - start, 100ms + kAnswered);
    EXPECT_EQ(stream.openFailure(), OpenFailure::Interrupted);
    EXPECT_EQ(stream.openError(), "the open of " + server.hostPort() + " was stopped");
}

// A signal after which no stop is asked for does not end the open: it goes on to its bound.
TEST_P(OpenStopped, NotWhenNoStopIsAsked) {
    SignalWatch watch(GetParam());
    Blackhole hole;
    ASSERT_TRUE(hole.ok);
    TcpStream stream(600ms);
    stream.setOpenInterrupt(watch.interrupt(false));
    watch.sendAfter(100ms);
    EXPECT_FALSE(stream.open("tcp://" + hole.listener.hostPort(), transport::LineFormat{9600}));
    EXPECT_EQ(stream.openFailure(), OpenFailure::CannotOpen);
    EXPECT_EQ(stream.openError(), hole.listener.hostPort() + " did not answer within 600 ms");
    EXPECT_EQ(gSignals.load(), 1) << "the wait did not take the signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, OpenStopped, testing::Values(SIGUSR1, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("SIGINT")
                                                         : std::string("SIGUSR1");
                         });

// A lookup given up on at once finishes alone, with what it found freed by its own thread.
TEST(NameLookup, AbandonedLookupsAreSafe) {
    for (int i = 0; i < 20; ++i) {
        NameLookup lookup("localhost", 4001);
    }
    NameLookup kept("localhost", 4001);
    pollfd p{kept.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ASSERT_TRUE(kept.done());
    EXPECT_TRUE(kept.problem().empty()) << kept.problem();
    EXPECT_FALSE(kept.addresses().empty());
}

} // namespace
} // namespace qv::transport
