// The sensor reached through a serial server: Debian's ser2net on loopback in front of the
// simulated sensor, over raw TCP (tcp://) and over Telnet with the COM-PORT-OPTION (rfc2217://),
// against the simulator's pseudo-terminal reached directly.
//
// Round trip: a one-register poll (02 03 00 00 00 01 and its check bytes) written through
// transport::OpenStream, as every program of the tool reaches its line, timed from just before
// the write to the read that completes the reply. Each line has a simulated sensor of its own
// that answers at once (no --pace, as the other round-trip rows), so the figures are the
// server's forwarding and the two network stacks, not the wire. The three lines take turns, one
// poll each, so that whatever the machine does meanwhile falls on all of them alike.
//
// Scan: qv2716e-cli scan of addresses 1 to --to at 9600 baud with one sensor at 200 (at --to
// when the scan stops short of 200), against a simulator paced at 9600 baud, on each of the
// three lines in turn; the wall time from starting it to its exit is set against its floor, as
// the scan rows do. Over the network the command line waits its reply timeout plus
// kNetworkReplyAllowance at every silent address, so the network rows' floor carries it.
//
// Options: --polls N (2000), --warmup N (50), --to N (247).

#include "arguments.h"
#include "cli_run.h"
#include "crc16.h"
#include "open_stream.h"
#include "reply_check.h"
#include "result_row.h"
#include "ser2net_process.h"
#include "sim_process.h"
#include "stats.h"
#include "tcp_connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qv::bench;
using qv::transport::ByteStream;
using qv::transport::Status;
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr std::uint8_t kStation = 2; // the simulator's own address
constexpr int kSensorAddress = 200;
constexpr int kLastAddress = 247;
// A reply that has not come within a second never will: the simulator answers at once.
constexpr auto kReplyBound = std::chrono::seconds(1);

// What a user needs of a serial server on the same machine is that it costs no more than the
// frames themselves: at 9600 baud a poll and its reply take 15.6 ms on the wire (8 + 7 bytes of
// 1.04 ms), so a median under 10 ms keeps the server below that and far below the 150 ms the tool
// allows a network reply; nine polls in ten within 20 ms, the turnaround a sensor itself may
// take. The ratio to the pseudo-terminal says little: it answers in about 0.1 ms, with no wire.
constexpr double kAimP50Ms = 10;
constexpr double kAimP90Ms = 20;
// A scan over the network is expected as close to its floor as one on a serial device.
constexpr double kAimScanRatio = 1.1;

// One way to the sensor: a line as the user names it, and what the polls through it gave.
struct Line {
    std::string label; // as the rows name it
    std::string where;
    std::unique_ptr<ByteStream> stream;
    std::vector<double> millis;
    int failures = 0;
};

// A line that went away ends the benchmark: every poll after it would fail at once.
void ThrowIfLost(const ByteStream& stream, const qv::transport::Result& r) {
    if (r.status == Status::Lost) {
        throw std::runtime_error(stream.lostText());
    }
}

// Waits on the stream's descriptor for `events` until the deadline; false at the deadline.
bool Await(const ByteStream& stream, short events, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{stream.fd(), events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready > 0 && stream.isLost(p.revents)) {
        throw std::runtime_error(stream.lostText());
    }
    return ready > 0;
}

// One poll: the request written whole, then the reply read until it is complete and judged.
// The time it took in milliseconds; none when the reply did not come or is not good. Throws
// std::runtime_error when the line went away.
std::optional<double> PollOnce(ByteStream& stream, const std::vector<std::uint8_t>& request,
                               const qv::ExpectedReply& want) {
    const auto start = Clock::now();
    const auto deadline = start + kReplyBound;
    std::span<const std::uint8_t> left(request);
    while (!left.empty()) {
        const qv::transport::Result r = stream.write(left);
        ThrowIfLost(stream, r);
        if (r.status == Status::Done) {
            left = left.subspan(r.bytes);
        } else if (r.status != Status::NotNow || !Await(stream, POLLOUT, deadline)) {
            return std::nullopt;
        }
    }
    std::vector<std::uint8_t> reply;
    std::array<std::uint8_t, 64> buffer{};
    while (reply.size() < want.length) {
        const qv::transport::Result r = stream.read(buffer);
        ThrowIfLost(stream, r);
        if (r.status == Status::Done) {
            reply.insert(reply.end(), buffer.begin(), buffer.begin() + r.bytes);
        } else if (r.status != Status::NotNow || !Await(stream, POLLIN, deadline)) {
            return std::nullopt;
        }
    }
    const auto end = Clock::now();
    if (!qv::JudgeReply(reply, want).answered()) {
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

std::unique_ptr<ByteStream> Open(const std::string& where) {
    std::unique_ptr<ByteStream> stream = qv::transport::OpenStream(where, qv::tty::LineFormat{});
    if (!stream->isOpen()) {
        throw std::runtime_error(stream->openError());
    }
    return stream;
}

std::string Ms(double millis) {
    return Fixed(millis, 2) + " ms";
}

bool RoundTrips(int polls, int warmup) {
    const std::vector<std::string> simOptions{"--wind", "123", "--seed", "1"};
    SimProcess ptySim(simOptions);
    SimProcess rawSim(simOptions);
    SimProcess rfcSim(simOptions);
    Ser2netProcess server(rawSim.devicePath(), rfcSim.devicePath(), kBaud);
    std::array<Line, 3> lines{Line{"pty", ptySim.devicePath(), nullptr, {}, 0},
                              Line{"ser2net raw TCP", server.rawWhere(), nullptr, {}, 0},
                              Line{"ser2net RFC 2217", server.rfc2217Where(), nullptr, {}, 0}};
    for (Line& line : lines) {
        line.stream = Open(line.where);
        line.millis.reserve(static_cast<std::size_t>(polls));
    }
    std::vector<std::uint8_t> request{kStation, 0x03, 0x00, 0x00, 0x00, 0x01};
    qv::AppendCrc(request);
    const qv::ExpectedReply want = qv::ExpectedReplyTo(request).value();

    std::fprintf(stderr,
                 "network round trip: %d polls on the pty, through ser2net raw TCP and "
                 "RFC 2217 in turn...\n",
                 polls);
    for (int turn = 0; turn < warmup + polls; ++turn) {
        for (Line& line : lines) {
            const std::optional<double> millis = PollOnce(*line.stream, request, want);
            if (!millis) {
                ++line.failures;
                // What comes late must not be taken for the next poll's reply.
                line.stream->discardInput();
            } else if (turn >= warmup) {
                line.millis.push_back(*millis);
            }
        }
    }

    const Line& pty = lines[0];
    const double ptyP50 = Percentile(pty.millis, 50);
    const double ptyP90 = Percentile(pty.millis, 90);
    bool clean = pty.failures == 0;
    for (const Line* line : {&lines[1], &lines[2]}) {
        const double p50 = Percentile(line->millis, 50);
        const double p90 = Percentile(line->millis, 90);
        PrintRow({"Round trip p50 through " + line->label + ", 1 register, loopback (tool / pty)",
                  Ms(p50), Ms(ptyP50), Fixed(p50 / ptyP50, 1), "< " + Fixed(kAimP50Ms, 0) + " ms",
                  YesNo(p50 < kAimP50Ms)});
        PrintRow({"Round trip p90 through " + line->label + ", 1 register, loopback (tool / pty)",
                  Ms(p90), Ms(ptyP90), Fixed(p90 / ptyP90, 1), "< " + Fixed(kAimP90Ms, 0) + " ms",
                  YesNo(p90 < kAimP90Ms)});
        clean = clean && line->failures == 0;
    }
    std::string note = "Round trip through ser2net: " + std::to_string(polls) +
                       " polls kept on each line after " + std::to_string(warmup) +
                       " warm-up polls, the three lines in turn, simulators unpaced;";
    for (const Line& line : lines) {
        const Summary s = Summarize(line.millis);
        note += " " + line.label + " min/max " + Fixed(s.min, 2) + "/" + Fixed(s.max, 2) +
                " ms, failures " + std::to_string(line.failures) + ";";
    }
    note.back() = '.';
    PrintNote(note);
    return clean;
}

// How one scan went: its wall time, and whether it ended well having found the sensor.
struct ScanOutcome {
    double seconds = 0;
    bool clean = false;
};

// One scan of addresses 1 to `to` at 9600 baud on one line: its row and its note. The scan on
// the pseudo-terminal (`ptySeconds` none) is the reference of the others.
ScanOutcome ScanRow(const std::string& label, const std::string& where, int to, int sensorAt,
                    std::chrono::milliseconds allowance, std::optional<double> ptySeconds) {
    std::fprintf(stderr, "network scan: addresses 1 to %d at %d baud, %s...\n", to, kBaud,
                 label.c_str());
    const CliRun run = RunToEnd({QV_CLI_PATH, "--port", where, "--baud", std::to_string(kBaud),
                                 "--json", "scan", "--to", std::to_string(to)});
    const bool right = run.out.find("\"found\":1,") != std::string::npos;
    const ScanFloor floor = FloorOfScan(kBaud, to, 1, allowance);
    const double ratio = run.seconds / floor.seconds;
    PrintRow({"Scan 1-" + std::to_string(to) + " at " + std::to_string(kBaud) +
                  " baud, 1 sensor, " + label + " (wall / floor)",
              Fixed(run.seconds, 2) + " s", Fixed(floor.seconds, 2) + " s", Fixed(ratio, 3),
              "<= " + Fixed(kAimScanRatio, 1), YesNo(ratio <= kAimScanRatio)});
    const double wire = floor.perAddress * 1000 - static_cast<double>(floor.timeout.count());
    std::string note =
        "Scan " + label + ", sensor at " + std::to_string(sensorAt) + ": floor " +
        std::to_string(to - 1) + " silent addresses x (" + Fixed(wire, 2) + " ms poll + " +
        std::to_string((floor.timeout - allowance).count()) + " ms reply wait" +
        (allowance.count() > 0 ? " + " + std::to_string(allowance.count()) + " ms network allowance"
                               : std::string()) +
        ") + " + Fixed(floor.perSensor * 1000, 2) +
        " ms for the sensor's frames = " + Fixed(floor.seconds, 2) + " s";
    if (ptySeconds) {
        note += "; " + Fixed((run.seconds - *ptySeconds) / to * 1000, 1) +
                " ms an address more than on the pty";
    }
    note += "; exit status " + std::to_string(run.status) +
            (right ? ", the sensor found." : ", the sensor NOT found.");
    PrintNote(note);
    return {run.seconds, right && run.status == 0};
}

bool Scans(int to) {
    // The sensor sits where a scan of the whole bus finds it late; a shorter scan has it last.
    const int sensorAt = std::min(kSensorAddress, to);
    const std::vector<std::string> paced{"--pace", "--baud", std::to_string(kBaud), "--seed", "1"};
    std::vector<std::string> withSensor = paced;
    withSensor.insert(withSensor.end(), {"--address", std::to_string(sensorAt)});
    SimProcess ptySim(withSensor);
    SimProcess rawSim(withSensor);
    SimProcess rfcSim(withSensor);
    Ser2netProcess server(rawSim.devicePath(), rfcSim.devicePath(), kBaud);
    const auto allowance = qv::transport::kNetworkReplyAllowance;
    const ScanOutcome pty = ScanRow("pty", ptySim.devicePath(), to, sensorAt, {}, std::nullopt);
    const ScanOutcome raw =
        ScanRow("ser2net raw TCP", server.rawWhere(), to, sensorAt, allowance, pty.seconds);
    const ScanOutcome rfc =
        ScanRow("ser2net RFC 2217", server.rfc2217Where(), to, sensorAt, allowance, pty.seconds);
    return pty.clean && raw.clean && rfc.clean;
}

int Run(int argc, char** argv) {
    const Arguments args(argc, argv, {"--polls", "--warmup", "--to"}, {});
    const int polls = args.count("--polls", 2000);
    const int warmup = args.count("--warmup", 50);
    const int to = args.count("--to", kLastAddress);
    if (to > kLastAddress) {
        throw std::invalid_argument("--to must be 1 to 247");
    }
    const bool roundTrips = RoundTrips(polls, warmup);
    const bool scans = Scans(to);
    return roundTrips && scans ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv-bench-network: %s\n", e.what());
        return 2;
    }
}
