#include "simulator.h"

#include "collision.h"
#include "hex_text.h"
#include "line_timing.h"
#include "rtu_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace qv::sim {
namespace {

using Clock = SerialLine::Clock;

// A partial request left silent this long is abandoned by the tolerant framing. MODBUS asks for
// 3.5 characters (4 ms at 9600 baud), but a pseudo-terminal and a USB adapter deliver in bursts.
constexpr std::chrono::milliseconds kRequestGap{50};
// How long an unpaced reply may wait for room on a line that nobody drains.
constexpr std::chrono::milliseconds kWriteRoom{1000};
// The wind's random walk draws from its own stream, so that faults switched on or off do not
// change the wind a seed gives; each further sensor on the line walks a stream of its own.
constexpr std::uint64_t kWindStream = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kSensorStream = 0xBF58476D1CE4E5B9ULL;
// The garbage of colliding replies draws from its own stream too.
constexpr std::uint64_t kCollisionStream = 0x94D049BB133111EBULL;

timespec ToTimespec(Clock::duration d) {
    const auto ns =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

std::string Describe(const SensorConfig& sensor) {
    std::string text =
        "address " + std::to_string(sensor.address) + ", " + std::to_string(sensor.baud) + " baud";
    if (sensor.latency.count() > 0) {
        text += ", latency " + std::to_string(sensor.latency.count()) + " ms";
    }
    return text;
}

} // namespace

Clock::time_point Simulator::Outgoing::end() const {
    return at + static_cast<Clock::rep>(bytes.size()) * characterTime;
}

Simulator::Simulator(const SimOptions& options, std::uint64_t seed, SerialLine& line,
                     const volatile std::sig_atomic_t& stop, const sigset_t& waitMask)
    : options_(options), line_(line), stop_(stop), waitMask_(waitMask), faults_(seed),
      framer_(options.strictFraming ? Framing::Strict : Framing::Tolerant, kRequestGap,
              options.baud),
      collisionRandom_(seed ^ kCollisionStream) {
    std::string served;
    std::uint64_t stream = seed ^ kWindStream;
    for (const SensorConfig& config : SensorsOnTheLine(options)) {
        stations_.push_back({Sensor({config.address, config.wind, config.info, stream}),
                             config.baud, config.latency, CharacterTime(config.baud),
                             config.faults});
        stream += kSensorStream;
        served += (served.empty() ? "" : "; ") + Describe(config);
    }
    // Told only when someone reads them: a client's every command is not worth a line of text
    // built and thrown away.
    if (options.verbose) {
        line_.reportClientsTo([this](const std::string& text) { log(text); });
    }
    log("serving " + line_.path() + " at " + served + ", seed " + std::to_string(seed) +
        (options.strictFraming ? ", strict framing" : ""));
}

int Simulator::run() {
    std::vector<std::uint8_t> incoming;
    while (stop_ == 0) {
        const auto stale = framer_.staleAt();
        const timespec timeout = ToTimespec(stale ? *stale - Clock::now() : Clock::duration{});
        pollfd p{line_.fd(), POLLIN, 0};
        const int ready = ppoll(&p, 1, stale ? &timeout : nullptr, &waitMask_);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "qv2716e-sim: waiting for the line failed: %s\n",
                         std::strerror(errno));
            return 1;
        }
        if (ready > 0) {
            incoming.clear();
            const auto result = line_.read(incoming);
            if (result == SerialLine::ReadResult::HungUp ||
                (result == SerialLine::ReadResult::Nothing && line_.isLost(p.revents))) {
                std::fprintf(stderr, "qv2716e-sim: %s\n", line_.lostText().c_str());
                return 1;
            }
            // Half a request of a client that left is not the start of the next one's.
            if (line_.clientsTaken() != clientsSeen_) {
                clientsSeen_ = line_.clientsTaken();
                framer_.clear();
                logDiscarded();
            }
            // The rate is taken as the bytes come: the master sets it before it sends.
            framer_.append(incoming, Clock::now(), line_.baud());
        }
        const auto staleNow = framer_.staleAt();
        const bool idle = staleNow && Clock::now() >= *staleNow;
        while (const auto frame = framer_.next(idle)) {
            logDiscarded();
            serve(*frame);
        }
        logDiscarded();
    }
    log("stopped");
    return 0;
}

// Every sensor that a request is meant for acts on it, as on a real bus: the address change
// through address 0 and the address read at 250 reach all of them at once.
void Simulator::serve(const RequestFramer::Frame& frame) {
    log("rx", frame.bytes);
    // One instant for all: sensors that hear the request together answer together.
    const auto servedAt = Clock::now();
    std::vector<Outgoing> replies;
    bool addressed = false;
    for (Station& station : stations_) {
        if (!station.sensor.accepts(frame.bytes)) {
            continue;
        }
        addressed = true;
        if (!hears(station, frame)) {
            continue;
        }
        if (auto reply = answer(station, frame, servedAt)) {
            replies.push_back(std::move(*reply));
        }
    }
    if (!addressed) {
        log("ignored: not for address " + addresses());
        return;
    }
    for (const Outgoing& outgoing : collide(std::move(replies))) {
        if (!waitUntil(outgoing.at)) {
            return;
        }
        send(outgoing);
    }
}

// A receiver set to another rate than the master's reads the request as noise. Where the
// line's rate cannot be read every sensor hears it.
bool Simulator::hears(const Station& station, const RequestFramer::Frame& frame) {
    if (!frame.lineBaud || *frame.lineBaud == station.baud) {
        return true;
    }
    log(prefix(station) + "not heard: the sensor listens at " + std::to_string(station.baud) +
        " baud, the request came at " +
        (*frame.lineBaud > 0 ? std::to_string(*frame.lineBaud) + " baud" : "another rate"));
    return false;
}

std::optional<Simulator::Outgoing>
Simulator::answer(Station& station, const RequestFramer::Frame& frame, Clock::time_point servedAt) {
    const FaultPlan plan = faults_.decide(station.faults);
    const std::vector<std::uint8_t> reply =
        plan.exception ? ExceptionReply(station.sensor.address(), frame.bytes[1],
                                        exception_code::kDeviceFailure)
                       : station.sensor.answer(frame.bytes);
    if (plan.drop) {
        log(prefix(station) + "no reply [" + plan.describe() + "]");
        return std::nullopt;
    }
    // A real sensor cannot answer before the request has come in over the wire, and then it
    // takes its turnaround.
    auto requestEnd = frame.lastByteAt;
    if (options_.pace) {
        requestEnd =
            std::max(requestEnd, frame.firstByteAt + static_cast<Clock::rep>(frame.bytes.size()) *
                                                         station.characterTime);
    }
    const auto at = std::max(servedAt, requestEnd + station.latency) + options_.delay;
    const std::string faults = plan.describe();
    return Outgoing{at, station.characterTime, faults_.shape(plan, reply),
                    prefix(station) + (faults.empty() ? "tx" : "tx [" + faults + "]"),
                    requestEnd + station.latency + options_.delay};
}

// Replies whose times on the line overlap come out as one stretch of garbage; the others go
// out one after the other as they are.
std::vector<Simulator::Outgoing> Simulator::collide(std::vector<Outgoing> replies) {
    std::stable_sort(replies.begin(), replies.end(),
                     [](const Outgoing& a, const Outgoing& b) { return a.at < b.at; });
    std::vector<Outgoing> line;
    for (std::size_t first = 0; first < replies.size();) {
        auto end = replies[first].end();
        std::size_t last = first + 1;
        while (last < replies.size() && replies[last].at < end) {
            end = std::max(end, replies[last].end());
            ++last;
        }
        if (last == first + 1) {
            line.push_back(std::move(replies[first]));
        } else {
            const Outgoing& lead = replies[first];
            std::vector<Transmission> overlapping;
            for (std::size_t i = first; i < last; ++i) {
                const auto slot =
                    static_cast<std::size_t>((replies[i].at - lead.at) / lead.characterTime);
                overlapping.push_back({slot, replies[i].bytes});
            }
            line.push_back({lead.at, lead.characterTime, Collide(overlapping, collisionRandom_),
                            "tx [collision of " + std::to_string(last - first) + " replies]",
                            lead.due});
        }
        first = last;
    }
    return line;
}

bool Simulator::waitUntil(Clock::time_point at) {
    while (stop_ == 0) {
        const auto left = at - Clock::now();
        if (left <= Clock::duration::zero()) {
            return true;
        }
        const timespec timeout = ToTimespec(left);
        ppoll(nullptr, 0, &timeout, &waitMask_);
    }
    return false;
}

void Simulator::send(const Outgoing& outgoing) {
    line_.replyDue(outgoing.due);
    const std::size_t sent =
        options_.pace ? line_.writePaced(outgoing.bytes, outgoing.at, outgoing.characterTime)
                      : line_.write(outgoing.bytes, kWriteRoom);
    log(outgoing.label, outgoing.bytes);
    if (sent < outgoing.bytes.size()) {
        log("line full: " + std::to_string(sent) + " of " + std::to_string(outgoing.bytes.size()) +
            " bytes sent");
    }
}

// Names the sensor in the log only when there are several to tell apart.
std::string Simulator::prefix(const Station& station) const {
    return stations_.size() > 1 ? "address " + std::to_string(station.sensor.address()) + ": "
                                : std::string();
}

std::string Simulator::addresses() const {
    std::string list;
    for (const Station& station : stations_) {
        list += (list.empty() ? "" : ", ") + std::to_string(station.sensor.address());
    }
    return list;
}

void Simulator::logDiscarded() {
    if (!framer_.discarded().empty()) {
        log("discarded", framer_.discarded());
        framer_.forgetDiscarded();
    }
}

void Simulator::log(const std::string& text, std::span<const std::uint8_t> bytes) {
    if (!options_.verbose) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::fprintf(stderr, "%s.%03ld %s%s\n", stamp, now.tv_nsec / 1'000'000, text.c_str(),
                 qv::ReplyDump(bytes).c_str());
    std::fflush(stderr);
}

} // namespace qv::sim
