// The simulator as a program: its command line, its exit statuses, its log and the device
// it serves when given one.

#include "net_line.h"
#include "sim_line.h"

#include <csignal>
#include <optional>
#include <ostream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// The simulator started directly, for what SimProcess does not show: a run that prints no
// device path, and an exit status after a chosen signal.
class DirectRun {
public:
    // Starts the simulator with its standard output and error each on a pipe whose read end stays
    // here. The write ends are closed in this process after the spawn; while a copy stayed open
    // here, readAll would not see the end of a stream and would run to its bound.
    explicit DirectRun(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // The child gets only the writing side: the read ends are the test's.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        const std::string path = SimulatorPath();
        std::vector<std::string> argv{path};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        // The pointers lead into the strings of `argv`, so they are taken only once it is
        // complete: a later insertion could move the strings. The list must end in a null pointer.
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        // posix_spawn returns the error number itself and 0 on success, so the result is kept and
        // tested after the clean-up below.
        const int failed =
            posix_spawn(&pid_, path.c_str(), &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start the simulator");
        }
    }

    ~DirectRun() {
        // Only a child not yet collected is killed and reaped. The guard matters: kill with -1
        // would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    DirectRun(const DirectRun&) = delete;
    DirectRun& operator=(const DirectRun&) = delete;

    // Valid until waitExit has returned a status; after that it is -1, so a signal has to be sent
    // before.
    int pid() const { return pid_; }

    // Waits for the simulator to end and returns its status, or nullopt after the bound.
    std::optional<int> waitExit(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs, so the loop looks again every 5 ms.
        // When the bound passes, `pid_` is kept: the caller may wait again, and the destructor
        // still ends the child.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The child is reaped and its number may be given to another process, so it is forgotten
        // here. The status can be had once, in waitpid's raw form, to be taken apart with
        // WIFEXITED and WEXITSTATUS.
        pid_ = -1;
        return status;
    }

    // Reads a stream until its end or the bound.
    std::string readAll(bool fromStderr) {
        const int fd = fromStderr ? err_ : out_;
        std::string text;
        // One deadline covers the whole stream, so output that trickles in does not extend the
        // wait.
        const auto deadline = Clock::now() + kReplyLimit;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Clamped at 0 because poll takes a negative timeout as a wait without end. A closed
            // pipe also wakes poll, and the read below then returns 0, which ends the loop.
            if (poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) {
                break;
            }
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }

    // Reads standard output up to its first line break, within the bound.
    std::string firstLine() {
        std::string line;
        const auto deadline = Clock::now() + kReplyLimit;
        // Takes one byte at a time so that nothing after the line break is consumed. The break is
        // part of the result and callers strip it; a line cut off by the bound or the end of the
        // stream comes back without it.
        while (line.empty() || line.back() != '\n') {
            pollfd p{out_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            char c = 0;
            if (poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0 ||
                ::read(out_, &c, 1) != 1) {
                break;
            }
            line.push_back(c);
        }
        return line;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// One command line the simulator must refuse. A row that leaves `says` null is checked only for
// the program's name at the start of a message, not for its wording.
struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
    const char* says = nullptr; // the whole message, where a row pins it

    friend void PrintTo(const BadCommandLine& row, std::ostream* os) { *os << row.name; }
};

// Instantiated twice below: once for the options in general and once for the URLs of --listen.
class SimBadOptions : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(SimBadOptions, ExitWithStatus2AndAMessage) {
    DirectRun run(GetParam().args);
    // Reading standard output to its end first also waits for the program to finish with it; the
    // short message on standard error stays in its pipe until it is read next.
    const std::string out = run.readAll(false);
    const std::string err = run.readAll(true);
    const auto status = run.waitExit(kReplyLimit);
    ASSERT_TRUE(status.has_value()) << "the simulator did not end";
    // Tells an exit from a death by signal: a crash on a bad option must not pass as a refusal.
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_TRUE(out.empty()) << "printed a device path: " << out;
    if (GetParam().says != nullptr) {
        EXPECT_EQ(err,
                  "qv2716e-sim: " + std::string(GetParam().says) + "\nTry 'qv2716e-sim --help'.\n");
    } else {
        EXPECT_NE(err.find("qv2716e-sim: "), std::string::npos) << err;
    }
}

// Many rows sit just past a limit: address 248 where MODBUS ends at 247, wind 65536 where 16 bits
// end at 65535, latency 60001 where a minute is 60000 ms. MissingValue puts a good option first,
// so that the fault is found at the end of the line, and the --sensor rows repeat such checks
// inside its own list of settings.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SimBadOptions,
    ::testing::Values(BadCommandLine{"UnknownOption", {"--frobnicate"}},
                      BadCommandLine{"MissingValue", {"--wind", "5", "--address"}},
                      BadCommandLine{"EmptyValue", {"--seed="}},
                      BadCommandLine{"AddressZero", {"--address", "0"}},
                      BadCommandLine{"Address248", {"--address", "248"}},
                      BadCommandLine{"AddressNotANumber", {"--address", "2x"}},
                      BadCommandLine{"BaudNotOffered", {"--baud", "1200"}},
                      BadCommandLine{"WindAbove65535", {"--wind", "65536"}},
                      BadCommandLine{"DropAboveOne", {"--drop", "1.5"}},
                      BadCommandLine{"TruncateBelowZero", {"--truncate", "-0.1"}},
                      BadCommandLine{"GarbageNotANumber", {"--garbage", "often"}},
                      BadCommandLine{"ExceptionAboveOne", {"--exception=2"}},
                      BadCommandLine{"DelayNotANumber", {"--delay", "soon"}},
                      BadCommandLine{"FlagWithAValue", {"--pace=1"}},
                      BadCommandLine{"StrayArgument", {"/dev/ttyS0"}},
                      BadCommandLine{"AddressListWithAnEmptyItem", {"--address", "2,,3"}},
                      BadCommandLine{"AddressListEndingInAComma", {"--address", "2,3,"}},
                      BadCommandLine{"AddressListWith248", {"--address", "2,248"}},
                      BadCommandLine{"LatencyAboveAMinute", {"--latency", "60001"}},
                      BadCommandLine{"LatencyNegative", {"--latency", "-1"}},
                      BadCommandLine{"StrictFramingWithAValue", {"--strict-framing=yes"}},
                      BadCommandLine{"SensorAtAddress0", {"--sensor", "0:wind=1"}},
                      BadCommandLine{"SensorWithoutAnAddress", {"--sensor", ":wind=1"}},
                      BadCommandLine{"SensorAtARateNotOffered", {"--sensor", "7:baud=1200"}},
                      BadCommandLine{"SensorWithAnUnknownKey", {"--sensor", "7:colour=red"}},
                      BadCommandLine{"SensorKeyWithoutAValue", {"--sensor", "7:wind"}},
                      BadCommandLine{"SensorKeyWithAnEmptyValue", {"--sensor", "7:latency="}},
                      BadCommandLine{"SensorWindAbove65535", {"--sensor", "7:wind=70000"}},
                      BadCommandLine{"SensorWithAnEmptySetting", {"--sensor", "7:wind=1,"}},
                      BadCommandLine{"SensorFaultAbove1", {"--sensor", "7:drop=1.5"}},
                      BadCommandLine{"SensorFaultNotANumber", {"--sensor", "7:exception=yes"}}),
    [](const ::testing::TestParamInfo<BadCommandLine>& info) {
        // Names the test after its row instead of its index; googletest accepts only letters,
        // digits and underscores here, and no name twice in one suite.
        return std::string(info.param.name);
    });

TEST(SimCommandLine, HelpNamesTheOptionsAndExitsWith0) {
    DirectRun run({"--help"});
    const std::string out = run.readAll(false);
    const auto status = run.waitExit(kReplyLimit);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    for (const char* option :
         {"--device",  "--address",        "--wind",     "--info",        "--seed",
          "--drop",    "--corrupt-crc",    "--truncate", "--garbage",     "--duplicate",
          "--delay",   "--exception",      "--pace",     "--baud",        "--sensor",
          "--latency", "--strict-framing", "--listen",   "modbus-tcp://", "--response-timeout"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
}

TEST(SimCommandLine, VersionIsTheProjectsAndExitsWith0) {
    // The option before --version shows that it is honoured wherever it stands. The exact
    // comparison below also rules out a device path printed along with the version.
    DirectRun run({"--wind", "5", "--version"});
    const std::string out = run.readAll(false);
    const auto status = run.waitExit(kReplyLimit);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(out, "qv2716e-sim " QV_VERSION "\n");
}

TEST(SimCommandLine, DeviceThatCannotBeOpenedExitsWith1) {
    DirectRun run({"--device", "/nonexistent/ttyQV"});
    const std::string err = run.readAll(true);
    const auto status = run.waitExit(kReplyLimit);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    // Status 1 is for a line that cannot be had, apart from the 2 of a bad command line: the
    // option itself is well formed here.
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_NE(err.find("/nonexistent/ttyQV"), std::string::npos) << err;
}

// A --listen that names no place to listen is a bad command line: said, and nothing served.
INSTANTIATE_TEST_SUITE_P(
    Urls, SimBadOptions,
    ::testing::Values(
        BadCommandLine{"UnknownScheme",
                       {"--listen", "udp://x:1"},
                       "--listen: a listener must be named as tcp://HOST:PORT, rfc2217://HOST:PORT "
                       "or modbus-tcp://HOST[:PORT] "
                       "(got 'udp://x:1')"},
        BadCommandLine{"NoPort",
                       {"--listen", "tcp://h"},
                       "--listen: a server must be named as tcp://HOST:PORT, rfc2217://HOST:PORT "
                       "or modbus-tcp://HOST[:PORT] "
                       "(got 'tcp://h')"},
        BadCommandLine{"PortTooHigh",
                       {"--listen", "rfc2217://h:65536"},
                       "--listen: the port must be a whole number from 0 to 65535 (got "
                       "'rfc2217://h:65536')"},
        BadCommandLine{"DevicePath",
                       {"--listen", "/dev/ttyS0"},
                       "--listen: a listener must be named as tcp://HOST:PORT, rfc2217://HOST:PORT "
                       "or modbus-tcp://HOST[:PORT] "
                       "(got '/dev/ttyS0')"},
        BadCommandLine{"NoValue", {"--wind", "1", "--listen"}, "--listen needs a value"},
        BadCommandLine{"WithADevice",
                       {"--listen", "tcp://127.0.0.1:0", "--device", "/dev/ttyS0"},
                       "--device and --listen cannot be used together"},
        // The response timeout is the gateway's: a serial server and a local line have none.
        BadCommandLine{"ResponseTimeoutOfASerialServer",
                       {"--listen", "tcp://127.0.0.1:0", "--response-timeout", "100"},
                       "--response-timeout is the gateway's: it needs --listen "
                       "modbus-tcp://HOST:PORT"},
        BadCommandLine{"ResponseTimeoutOfAPseudoTerminal",
                       {"--response-timeout", "100"},
                       "--response-timeout is the gateway's: it needs --listen "
                       "modbus-tcp://HOST:PORT"},
        BadCommandLine{"ResponseTimeoutZero",
                       {"--listen", "modbus-tcp://127.0.0.1:0", "--response-timeout", "0"},
                       nullptr},
        BadCommandLine{"ResponseTimeoutPastTheLongestTurnaround",
                       {"--listen", "modbus-tcp://127.0.0.1:0", "--response-timeout", "660001"},
                       nullptr},
        BadCommandLine{"ResponseTimeoutNotANumber",
                       {"--listen", "modbus-tcp://127.0.0.1:0", "--response-timeout", "soon"},
                       nullptr}),
    [](const ::testing::TestParamInfo<BadCommandLine>& info) {
        return std::string(info.param.name);
    });

// A place that cannot be listened at is a line that cannot be had: status 1, as for a device
// that cannot be opened, with the URL named.
void ExpectListenRefused(const std::string& url) {
    DirectRun run({"--listen", url});
    const std::string out = run.readAll(false);
    const std::string err = run.readAll(true);
    const auto status = run.waitExit(kReplyLimit);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_TRUE(err.starts_with("qv2716e-sim: cannot listen on " + url + ": ")) << err;
}

TEST(SimListenRefused, PortInUseExitsWith1) {
    // Port 0 lets the system choose a free port, and devicePath() gives the URL with the one it
    // chose. `holder` lives to the end of the test, so the port is still taken when the second
    // simulator asks for it.
    SimProcess holder({"--listen", "tcp://127.0.0.1:0"});
    ExpectListenRefused(holder.devicePath());
}

TEST(SimListenRefused, AddressOfNoInterfaceExitsWith1) {
    // 192.0.2.1 is kept for documentation: no machine has it.
    ExpectListenRefused("tcp://192.0.2.1:0");
}

// Stopped while a network client holds the line, as on a pseudo-terminal.
TEST(SimListenStop, SigtermEndsAListeningSimulatorWithStatus0) {
    DirectRun run({"--listen", "rfc2217://127.0.0.1:0"});
    std::string url = run.firstLine();
    ASSERT_TRUE(url.starts_with("rfc2217://127.0.0.1:")) << url;
    // Drops the line break that firstLine leaves at the end, which is no part of the URL.
    url.pop_back();
    NetLine client(url);
    // Connecting alone could succeed while the client still waits in the system's queue. A byte
    // from the server proves that it is being served when the signal comes.
    ASSERT_FALSE(client.read(1).empty()) << "no Telnet offer from the server";
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    const auto status = run.waitExit(kReplyLimit);
    ASSERT_TRUE(status.has_value()) << "still running after the signal";
    // False if the signal's default action ended the process, so this shows that the simulator
    // handled it and left by itself.
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// The parameter is the number of the signal to send.
class SimStopSignal : public ::testing::TestWithParam<int> {};

TEST_P(SimStopSignal, EndsWithStatus0) {
    DirectRun run({"--wind", "1"});
    const std::string path = run.firstLine();
    ASSERT_FALSE(path.empty());
    {
        // Serving, then stopped while a client holds the line open.
        SimLine line(path.substr(0, path.size() - 1));
        // A full exchange first, so the signal meets a simulator that is serving and not one still
        // starting. The seven bytes are address, function, byte count 2, the wind 1 as 00 01, and
        // the two bytes of the check.
        EXPECT_EQ(line.transact(ToolPoll(2, 3, 0, 1), 7), WithCrc({0x02, 0x03, 0x02, 0x00, 0x01}));
        // Sent inside the block, while `line` is still open: the simulator has to end without
        // waiting for its client to leave.
        ASSERT_EQ(kill(run.pid(), GetParam()), 0);
        const auto status = run.waitExit(kReplyLimit);
        ASSERT_TRUE(status.has_value()) << "still running after the signal";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SimStopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Covers just the two signals listed above; another one added there
                             // would need its own name here, or two tests would share one.
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// Nobody holds the line before and between the sessions: the simulator must neither take that
// for a hang-up nor stop serving.
TEST(SimLineSessions, ServingGoesOnWhileNobodyHoldsTheLine) {
    DirectRun run({"--wind", "1"});
    std::string path = run.firstLine();
    ASSERT_FALSE(path.empty());
    path.pop_back();
    for (int session = 0; session < 2; ++session) {
        // Used the other way round: no status within 300 ms is the good outcome and means the
        // process still runs. The first pass listens before anyone has opened the line, the second
        // after the first pass has closed it at the end of the loop body.
        ASSERT_FALSE(run.waitExit(kSilence).has_value())
            << "the simulator ended with nobody on the line";
        SimLine line(path);
        EXPECT_EQ(line.transact(ToolPoll(2, 3, 0, 1), 7), WithCrc({0x02, 0x03, 0x02, 0x00, 0x01}))
            << "session " << session;
    }
}

TEST(SimLog, VerboseLogsRequestAndReplyInHex) {
    // A chance of 1 damages the reply for certain, so the log must carry the fault's tag. Only the
    // reply's length is checked below, since its check is wrong on purpose.
    SimProcess sim({"-v", "--wind", "123", "--corrupt-crc", "1"});
    SimLine line(sim.devicePath());
    ASSERT_EQ(line.transact(ToolPoll(2, 3, 0, 1), 7).size(), 7u);
    // Waited for, because the log line may arrive after the reply; 7B is the wind, 123. The
    // request was logged before its reply, so the search for it below needs no wait. Its check, 84
    // 39, stands low-order byte first.
    EXPECT_TRUE(WaitForLog(sim, "tx [corrupt-crc] 02 03 02 00 7B")) << sim.stderrText();
    EXPECT_NE(sim.stderrText().find("rx 02 03 00 00 00 01 84 39"), std::string::npos)
        << sim.stderrText();
}

TEST(SimDevice, ServesTheDeviceItIsGiven) {
    // Declared before the simulator and so destroyed after it: the terminal outlasts the program
    // that serves it.
    Pty pty;
    SimProcess sim({"--device", pty.slavePath(), "--wind", "42"});
    // A device that was given is printed as the path to use, just as one the simulator made itself
    // would be.
    EXPECT_EQ(sim.devicePath(), pty.slavePath());
    const Bytes poll = ToolPoll(2, 3, 0, 1);
    // The test speaks from the master side of the pseudo-terminal while the simulator holds the
    // slave side, the reverse of the SimLine tests. The wind of 42 comes back as 00 2A.
    ASSERT_TRUE(pty.write(poll));
    EXPECT_EQ(pty.read(7, kReplyLimit), WithCrc({0x02, 0x03, 0x02, 0x00, 0x2A}));
}

} // namespace
} // namespace qv::test
