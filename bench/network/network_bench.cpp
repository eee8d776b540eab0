// The sensor reached over the network: Debian's ser2net on loopback in front of the simulated
// sensor, over raw TCP (tcp://) and over Telnet with the COM-PORT-OPTION (rfc2217://); the
// simulator's own raw TCP listener (tcp://); and the simulator serving its bus as a MODBUS TCP
// gateway (modbus-tcp://), which carries requests and replies instead of the line's bytes; all
// against the simulator's pseudo-terminal reached directly.
//
// Round trip: a one-register poll (02 03 00 00 00 01 and its check bytes) written through
// transport::OpenStream, as every program of the tool reaches its line, timed from just before
// the write to the read that completes the reply. Each line has a simulated sensor of its own
// that answers at once (no --pace, as the other round-trip rows), so the figures are the
// server's forwarding (or the gateway's translation) and the two network stacks, not the wire.
// The five lines take turns, one poll each, so that whatever the machine does meanwhile falls on
// all of them alike.
//
// Scan: qv2716e-cli scan of addresses 1 to --to at 9600 baud of a bus of three sensors (50, 120
// and 200, those up to --to) paced at 9600 baud: on its pseudo-terminal, through the simulator's
// own raw TCP listener and its MODBUS TCP gateway, and through ser2net raw TCP and RFC 2217
// behind a relay (qv::test::DelayRelay) that makes the network 0, 50 and 200 ms round trip. Each
// wall time from start to exit is set against its floor: every exchange's time on the far line
// from the request's hand-over (the probe's request, turnaround and reply or the silence where it
// would be, or behind the gateway, for an address where nobody answers, the gateway's own wait
// before its 0x0B; each sensor's device-information exchange), every exchange's round
// trip as the scan itself measured it (its JSON summary: the network and ser2net's gathering of
// the reply; through the gateway the poll's median round trip through it instead, since there
// the scan's measure holds the gateway's wait), and what any run of a scan costs: the program's
// start and exit, and the line's open (timed on a twin of the line, since ser2net and the
// simulator's raw TCP listener take one connection at a time).
//
// Options: --polls N (2000), --warmup N (50), --to N (247).

#include "arguments.h"
#include "cli_run.h"
#include "crc16.h"
#include "open_stream.h"
#include "reply_check.h"
#include "result_row.h"
#include "scan_policy.h"
#include "ser2net_process.h"
#include "sim_process.h"
#include "stats.h"
#include "support/delay_relay.h"
#include "tcp_connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace qv::bench;
using qv::transport::ByteStream;
using qv::transport::Status;
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr std::uint8_t kStation = 2; // the simulator's own address
constexpr int kLastAddress = 247;
// A reply that has not come within a second never will: the simulator answers at once.
constexpr auto kReplyBound = std::chrono::seconds(1);

// What a user needs of a serial server on the same machine is that it costs no more than the
// frames themselves: at 9600 baud a poll and its reply take 15.6 ms on the wire (8 + 7 bytes of
// 1.04 ms), so a median under 10 ms keeps the server below that; nine polls in ten within 20 ms,
// the turnaround a sensor itself may take. The ratio to the pseudo-terminal says little: it
// answers in about 0.1 ms, with no wire.
constexpr double kAimP50Ms = 10;
constexpr double kAimP90Ms = 20;

// The simulator serving its line itself: the bytes as they are, or its bus as a MODBUS TCP
// gateway does; any free port of the loopback.
const std::string kSimRawTcp = "tcp://127.0.0.1:0";
const std::string kSimGateway = "modbus-tcp://127.0.0.1:0";
const std::string kSimRawTcpLabel = "sim raw TCP";
const std::string kSimGatewayLabel = "sim MODBUS TCP gateway";

// The simulator's options for serving its line at `listen`.
std::vector<std::string> Listening(const std::string& listen, std::vector<std::string> options) {
    options.insert(options.begin(), {"--listen", listen});
    return options;
}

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
    std::unique_ptr<ByteStream> stream =
        qv::transport::OpenStream(where, qv::transport::LineFormat{});
    if (!stream->isOpen()) {
        throw std::runtime_error(stream->openError());
    }
    return stream;
}

std::string Ms(double millis) {
    return Fixed(millis, 2) + " ms";
}

// The round trips; `gatewayP50` is set to the median through the simulator's gateway, what an
// exchange through it costs beyond its bus.
bool RoundTrips(int polls, int warmup, double& gatewayP50) {
    const std::vector<std::string> simOptions{"--wind", "123", "--seed", "1"};
    SimProcess ptySim(simOptions);
    SimProcess rawSim(simOptions);
    SimProcess rfcSim(simOptions);
    SimProcess listenerSim(Listening(kSimRawTcp, simOptions));
    SimProcess gatewaySim(Listening(kSimGateway, simOptions));
    Ser2netProcess server(rawSim.devicePath(), rfcSim.devicePath(), kBaud);
    std::array<Line, 5> lines{Line{"pty", ptySim.devicePath(), nullptr, {}, 0},
                              Line{"ser2net raw TCP", server.rawWhere(), nullptr, {}, 0},
                              Line{"ser2net RFC 2217", server.rfc2217Where(), nullptr, {}, 0},
                              Line{kSimRawTcpLabel, listenerSim.devicePath(), nullptr, {}, 0},
                              Line{kSimGatewayLabel, gatewaySim.devicePath(), nullptr, {}, 0}};
    for (Line& line : lines) {
        line.stream = Open(line.where);
        line.millis.reserve(static_cast<std::size_t>(polls));
    }
    std::vector<std::uint8_t> request{kStation, 0x03, 0x00, 0x00, 0x00, 0x01};
    qv::AppendCrc(request);
    const qv::ExpectedReply want = qv::ExpectedReplyTo(request).value();

    std::fprintf(stderr,
                 "network round trip: %d polls on the pty, through ser2net raw TCP and "
                 "RFC 2217, the simulator's raw TCP listener and its MODBUS TCP gateway in "
                 "turn...\n",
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
    gatewayP50 = Percentile(lines[4].millis, 50);
    const double ptyP50 = Percentile(pty.millis, 50);
    const double ptyP90 = Percentile(pty.millis, 90);
    bool clean = pty.failures == 0;
    for (const Line* line : {&lines[1], &lines[2], &lines[3], &lines[4]}) {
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
    std::string note = "Round trip over the network: " + std::to_string(polls) +
                       " polls kept on each line after " + std::to_string(warmup) +
                       " warm-up polls, the five lines in turn, simulators unpaced;";
    for (const Line& line : lines) {
        const Summary s = Summarize(line.millis);
        note += " " + line.label + " min/max " + Fixed(s.min, 2) + "/" + Fixed(s.max, 2) +
                " ms, failures " + std::to_string(line.failures) + ";";
    }
    note.back() = '.';
    PrintNote(note);
    return clean;
}

// The bus every scan row scans: three sensors spread over the range, so that the line has
// measured itself long before the last of them and a late reply can fall anywhere.
constexpr std::array<int, 3> kSensorAddresses{50, 120, 200};
// The networks in front of ser2net, as round trips: the same machine, a good VPN, a cellular link.
// The relay holds each chunk half of it in each direction; at 0 the relay is still in the way.
constexpr std::array<std::chrono::milliseconds, 3> kNetworkRoundTrips{
    std::chrono::milliseconds(0), std::chrono::milliseconds(50), std::chrono::milliseconds(200)};
// A scan is expected within 15 % of the least time the bus and the network leave it.
constexpr double kAimScanRatio = 1.15;
// The probe and the device-information request are eight bytes each.
constexpr std::size_t kRequestBytes = 8;
// What the far line takes for one exchange from the request's hand-over: the request's
// characters, the turnaround, the reply's characters and the 3.5 characters that end it.
// 8.33 + 20 + 7.29 + 3.65 = 39.27 ms, so 40 ms for the probe (the reply or the silence where a
// reply would be); with the 16-byte information reply 48.65 ms, so 49 ms.
constexpr std::chrono::milliseconds kProbeOnLine =
    qv::scan::ReplyWaitFromWrite(kBaud, kRequestBytes, qv::scan::kProbeReplyLength);
constexpr std::chrono::milliseconds kInfoOnLine =
    qv::scan::ReplyWaitFromWrite(kBaud, kRequestBytes, qv::kDeviceInfoReplyLength);
static_assert(kProbeOnLine == std::chrono::milliseconds(40));
static_assert(kInfoOnLine == std::chrono::milliseconds(49));
// Behind the simulator's gateway an address where nobody answers costs the gateway's own wait for
// its bus before its 0x0B: from the request's hand-over to the bus, the request, the turnaround
// and the longest reply of the bus (all eight registers, 2 x 8 + 5 = 21 bytes) with the silence
// that ends it: 8.33 + 20 + 21.88 + 3.65 = 53.85 ms, so 54 ms, as the simulator sets it at 9600
// baud.
constexpr std::size_t kSensorRegisters = 8;
constexpr std::size_t kLongestReply = qv::kReadReplyOverhead + 2 * kSensorRegisters;
constexpr std::chrono::milliseconds kGatewayWait =
    qv::scan::ReplyWaitFromWrite(kBaud, kRequestBytes, kLongestReply);
static_assert(kGatewayWait == std::chrono::milliseconds(54));
// Runs of the program to find the least its start and exit cost.
constexpr int kStartRuns = 5;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Millis(std::chrono::milliseconds d) {
    return static_cast<double>(d.count());
}

// The least a run of the command line costs that does nothing: its start, loading and exit.
double ProgramStartSeconds() {
    double least = 0;
    for (int run = 0; run < kStartRuns; ++run) {
        const CliRun version = RunToEnd({QV_CLI_PATH, "--version"});
        if (version.status != 0) {
            throw std::runtime_error("qv2716e-cli --version failed");
        }
        least = run == 0 ? version.seconds : std::min(least, version.seconds);
    }
    return least;
}

// How long opening the line at 9600 baud takes, as the command line opens it: the connection
// and, over RFC 2217, the server's agreement to the option and its acknowledgement of the
// settings.
double OpenSeconds(const std::string& where) {
    const auto start = Clock::now();
    Open(where);
    return Seconds(Clock::now() - start);
}

// One way to the bus: the pseudo-terminal, the simulator's own listener or gateway, or a ser2net
// port behind a relay with a round trip.
struct ScanLine {
    std::string label;
    std::string where;     // what the scan opens
    std::string twinWhere; // a line like it to time the open on; empty: `where` itself
    // What an address where nobody answers costs on the far line: the silence where the probe's
    // reply would be, or behind a gateway its own wait before it says so.
    std::chrono::milliseconds silentAddress = kProbeOnLine;
    // What an exchange costs beyond the far line, in milliseconds, where the scan's own measure
    // is not that: through a gateway an answer's time holds the gateway's wait for its bus
    // beyond a sensor's turnaround (its 0x0B comes 54 ms after the hand-over), which the scan
    // cannot tell from the network. None: the scan's own measure.
    std::optional<double> exchangeMs;
};

// The least time the scan of one row can take, and its parts.
struct NetworkScanFloor {
    int probes = 0;
    int sensors = 0;
    std::chrono::milliseconds silentAddress = kProbeOnLine;
    double roundTripMs = 0; // as the scan measured it; 0 on the pseudo-terminal
    double onLine = 0;      // seconds, every exchange on the far line
    double network = 0;     // seconds, every exchange's round trip
    double open = 0;        // seconds
    double start = 0;       // seconds
    double seconds() const { return onLine + network + open + start; }
};

// How one scan went: its wall time, the summary it printed, whether it found the bus as it is.
struct ScanOutcome {
    double seconds = 0;
    int status = -1;
    nlohmann::json summary;
    bool right = false; // every sensor at 9600, each once, nothing garbled, exit status 0
};

// The scan's JSON summary, the last object it printed; null when there is none.
nlohmann::json SummaryOf(const std::string& out) {
    const std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) {
        return nullptr;
    }
    const std::size_t begin = out.rfind('\n', end);
    const nlohmann::json last = nlohmann::json::parse(
        out.substr(begin == std::string::npos ? 0 : begin + 1), nullptr, false);
    return last.is_object() && last.contains("summary") ? last["summary"] : nlohmann::json();
}

// Whether the summary lists exactly these sensors, each at 9600 baud and once, and nothing
// garbled.
bool FoundExactly(const nlohmann::json& summary, const std::vector<int>& sensors) {
    if (!summary.is_object() || !summary["devices"].is_array() || !summary["garbled"].is_array() ||
        !summary["garbled"].empty()) {
        return false;
    }
    std::vector<int> found;
    for (const nlohmann::json& device : summary["devices"]) {
        if (device.value("baud", 0) != kBaud) {
            return false;
        }
        found.push_back(device.value("address", 0));
    }
    std::sort(found.begin(), found.end());
    return found == sensors && summary.value("found", -1) == static_cast<int>(sensors.size());
}

ScanOutcome RunScan(const ScanLine& line, int to, const std::vector<int>& sensors) {
    std::fprintf(stderr, "network scan: addresses 1 to %d at %d baud, %s...\n", to, kBaud,
                 line.label.c_str());
    const CliRun run = RunToEnd({QV_CLI_PATH, "--port", line.where, "--baud", std::to_string(kBaud),
                                 "--json", "scan", "--to", std::to_string(to)});
    ScanOutcome outcome{run.seconds, run.status, SummaryOf(run.out), false};
    outcome.right = run.status == 0 && FoundExactly(outcome.summary, sensors);
    return outcome;
}

NetworkScanFloor FloorOf(const ScanLine& line, int to, const std::vector<int>& sensors,
                         const nlohmann::json& summary, double start) {
    NetworkScanFloor floor;
    floor.probes = to;
    floor.sensors = static_cast<int>(sensors.size());
    const nlohmann::json network =
        summary.is_object() ? summary.value("network", nlohmann::json()) : nlohmann::json();
    if (line.exchangeMs) {
        floor.roundTripMs = *line.exchangeMs;
    } else if (network.is_object() && network["round_trip_ms"].is_number()) {
        floor.roundTripMs = network["round_trip_ms"].get<double>();
    }
    floor.silentAddress = line.silentAddress;
    floor.onLine = ((floor.probes - floor.sensors) * Millis(floor.silentAddress) +
                    floor.sensors * (Millis(kProbeOnLine) + Millis(kInfoOnLine))) /
                   1000.0;
    floor.network = (floor.probes + floor.sensors) * floor.roundTripMs / 1000.0;
    floor.open = OpenSeconds(line.twinWhere.empty() ? line.where : line.twinWhere);
    floor.start = start;
    return floor;
}

std::string NetworkText(const nlohmann::json& summary) {
    const nlohmann::json network =
        summary.is_object() ? summary.value("network", nlohmann::json()) : nlohmann::json();
    if (!network.is_object()) {
        return "no network timing (a local device)";
    }
    return "the scan's own measure: round trip " + network["round_trip_ms"].dump() +
           " ms, variation " + network["variation_ms"].dump() + " ms, allowance at the end " +
           network["allowance_ms"].dump() + " ms, " + network["samples"].dump() + " samples, " +
           network["late_replies"].dump() + " late replies";
}

std::string FoundText(const ScanOutcome& outcome, std::size_t sensors) {
    std::string found;
    if (outcome.summary.is_object() && outcome.summary["devices"].is_array()) {
        for (const nlohmann::json& device : outcome.summary["devices"]) {
            found += (found.empty() ? "" : ", ") + device["address"].dump() + " at " +
                     device["baud"].dump();
        }
    }
    return "exit status " + std::to_string(outcome.status) + ", found " +
           (found.empty() ? std::string("nothing") : found) +
           (outcome.right
                ? ": every sensor once, at 9600"
                : ": NOT every one of the " + std::to_string(sensors) + " sensors exactly once");
}

// One row and its note; the pseudo-terminal's wall time (none for its own row) goes beside the
// others.
bool ScanRow(const ScanLine& line, int to, const std::vector<int>& sensors, double start,
             std::optional<double> ptySeconds, double* seconds = nullptr) {
    const ScanOutcome outcome = RunScan(line, to, sensors);
    const NetworkScanFloor floor = FloorOf(line, to, sensors, outcome.summary, start);
    const double ratio = outcome.seconds / floor.seconds();
    const std::string count = std::to_string(sensors.size());
    const std::size_t foundCount =
        outcome.summary.is_object() && outcome.summary["found"].is_number()
            ? outcome.summary["found"].get<std::size_t>()
            : 0;
    PrintRow({"Scan 1-" + std::to_string(to) + " at 9600 baud, " + count +
                  (sensors.size() == 1 ? " sensor, " : " sensors, ") + line.label +
                  " (wall / floor)",
              Fixed(outcome.seconds, 2) + " s, found " + std::to_string(foundCount) + "/" + count,
              Fixed(floor.seconds(), 2) + " s", Fixed(ratio, 3),
              "<= " + Fixed(kAimScanRatio, 2) + ", all found",
              YesNo(ratio <= kAimScanRatio && outcome.right)});
    std::string note = "Scan " + line.label + ": floor ";
    if (floor.silentAddress == kProbeOnLine) {
        note += std::to_string(floor.probes) + " probes x " + std::to_string(kProbeOnLine.count()) +
                " ms";
    } else {
        note += std::to_string(floor.probes - floor.sensors) + " silent addresses x " +
                std::to_string(floor.silentAddress.count()) + " ms (the gateway's wait) + " +
                std::to_string(floor.sensors) + " probes answered x " +
                std::to_string(kProbeOnLine.count()) + " ms";
    }
    note += " + " + std::to_string(floor.sensors) + " device information x " +
            std::to_string(kInfoOnLine.count()) + " ms on the line";
    if (floor.roundTripMs > 0) {
        note += " + " + std::to_string(floor.probes + floor.sensors) + " exchanges x " +
                Fixed(floor.roundTripMs, 1) + " ms round trip" +
                (line.exchangeMs ? " (the poll's p50 through it above)" : "");
    }
    note += " + " + Fixed(floor.open * 1000, 1) + " ms open + " + Fixed(floor.start * 1000, 1) +
            " ms the program's start and exit = " + Fixed(floor.seconds(), 2) + " s; " +
            Fixed((outcome.seconds - floor.seconds()) / to * 1000, 2) + " ms an address above it";
    if (ptySeconds) {
        note += ", " + Fixed((outcome.seconds - *ptySeconds) / to * 1000, 1) +
                " ms an address more than on the pty";
    }
    note += "; " + NetworkText(outcome.summary) + "; " + FoundText(outcome, sensors.size()) + ".";
    PrintNote(note);
    if (seconds != nullptr) {
        *seconds = outcome.seconds;
    }
    return outcome.right;
}

// "tcp://127.0.0.1:4001" -> "127.0.0.1:4001": what the relay forwards to.
std::string HostPortOf(const std::string& where) {
    return where.substr(where.find("://") + 3);
}

std::string SchemeOf(const std::string& where) {
    return where.substr(0, where.find("://") + 3);
}

// A relay in front of a ser2net port, holding every chunk half the round trip each way.
std::unique_ptr<qv::test::DelayRelay> RelayTo(const std::string& where,
                                              std::chrono::milliseconds roundTrip) {
    qv::test::DelayRelay::Profile profile;
    profile.oneWay = std::chrono::duration_cast<std::chrono::microseconds>(roundTrip) / 2;
    return std::make_unique<qv::test::DelayRelay>(HostPortOf(where), profile);
}

// The scans; `gatewayExchangeMs` is what an exchange through the simulator's gateway costs beyond
// its bus (the round trips' median).
bool Scans(int to, double gatewayExchangeMs) {
    std::vector<int> sensors;
    for (const int address : kSensorAddresses) {
        if (address <= to) {
            sensors.push_back(address);
        }
    }
    if (sensors.empty()) {
        sensors.push_back(to); // a scan that stops short of the first still has one to find
    }
    std::string addresses;
    for (const int address : sensors) {
        if (!addresses.empty()) {
            addresses += ',';
        }
        addresses += std::to_string(address);
    }
    const std::vector<std::string> bus{"--pace",    "--baud", std::to_string(kBaud), "--seed", "1",
                                       "--address", addresses};
    SimProcess ptySim(bus);
    SimProcess rawSim(bus);
    SimProcess rfcSim(bus);
    SimProcess listenerSim(Listening(kSimRawTcp, bus));
    SimProcess gatewaySim(Listening(kSimGateway, bus));
    Ser2netProcess server(rawSim.devicePath(), rfcSim.devicePath(), kBaud);
    // The open is timed on a twin server: ser2net and the simulator's raw TCP listener take one
    // connection at a time, and the scan's own server would still be closing the timed
    // connection when the scan connects.
    SimProcess rawTwinSim(bus);
    SimProcess rfcTwinSim(bus);
    SimProcess listenerTwinSim(Listening(kSimRawTcp, bus));
    SimProcess gatewayTwinSim(Listening(kSimGateway, bus));
    Ser2netProcess twin(rawTwinSim.devicePath(), rfcTwinSim.devicePath(), kBaud);

    const double start = ProgramStartSeconds();
    double ptySeconds = 0;
    bool clean = ScanRow({"pty", ptySim.devicePath(), {}, kProbeOnLine, std::nullopt}, to, sensors,
                         start, std::nullopt, &ptySeconds);
    clean = ScanRow({kSimRawTcpLabel, listenerSim.devicePath(), listenerTwinSim.devicePath(),
                     kProbeOnLine, std::nullopt},
                    to, sensors, start, ptySeconds) &&
            clean;
    clean = ScanRow({kSimGatewayLabel, gatewaySim.devicePath(), gatewayTwinSim.devicePath(),
                     kGatewayWait, gatewayExchangeMs},
                    to, sensors, start, ptySeconds) &&
            clean;
    for (const std::chrono::milliseconds roundTrip : kNetworkRoundTrips) {
        const std::string rtt = std::to_string(roundTrip.count()) + " ms round trip";
        for (const auto& [name, where, twinWhere] :
             {std::tuple{std::string("ser2net raw TCP"), server.rawWhere(), twin.rawWhere()},
              std::tuple{std::string("ser2net RFC 2217"), server.rfc2217Where(),
                         twin.rfc2217Where()}}) {
            const auto relay = RelayTo(where, roundTrip);
            const auto twinRelay = RelayTo(twinWhere, roundTrip);
            clean =
                ScanRow({name + ", " + rtt, SchemeOf(where) + relay->hostPort(),
                         SchemeOf(twinWhere) + twinRelay->hostPort(), kProbeOnLine, std::nullopt},
                        to, sensors, start, ptySeconds) &&
                clean;
        }
    }
    return clean;
}

int Run(int argc, char** argv) {
    const Arguments args(argc, argv, {"--polls", "--warmup", "--to"}, {});
    const int polls = args.count("--polls", 2000);
    const int warmup = args.count("--warmup", 50);
    const int to = args.count("--to", kLastAddress);
    if (to > kLastAddress) {
        throw std::invalid_argument("--to must be 1 to 247");
    }
    double gatewayP50 = 0;
    const bool roundTrips = RoundTrips(polls, warmup, gatewayP50);
    const bool scans = Scans(to, gatewayP50);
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
