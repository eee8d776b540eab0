#include "simulator.h"

#include "hex_text.h"
#include "line_gone.h"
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

// A partial request left silent this long is abandoned. MODBUS asks for 3.5 characters (4 ms at
// 9600 baud), but a pseudo-terminal and a USB adapter deliver in bursts.
constexpr std::chrono::milliseconds kRequestGap{50};
// How long an unpaced reply may wait for room on a line that nobody drains.
constexpr std::chrono::milliseconds kWriteRoom{1000};
// 1 start bit + 8 data bits + 1 stop bit.
constexpr long long kBitsPerCharacter = 10;
// The wind's random walk draws from its own stream, so that faults switched on or off do not
// change the wind a seed gives.
constexpr std::uint64_t kWindStream = 0x9E3779B97F4A7C15ULL;

Sensor::Settings SensorSettings(const SimOptions& options, std::uint64_t seed) {
    return {options.address, options.wind, options.info, seed ^ kWindStream};
}

timespec ToTimespec(Clock::duration d) {
    const auto ns =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

Simulator::Simulator(const SimOptions& options, std::uint64_t seed, SerialLine& line,
                     const volatile std::sig_atomic_t& stop, const sigset_t& waitMask)
    : options_(options), line_(line), stop_(stop), waitMask_(waitMask),
      characterTime_(std::chrono::nanoseconds(kBitsPerCharacter * 1'000'000'000LL / options.baud)),
      sensor_(SensorSettings(options, seed)), faults_(options.faults, seed), framer_(kRequestGap) {
    log("serving " + line_.path() + " at address " + std::to_string(options_.address) + ", " +
        std::to_string(options_.baud) + " baud, seed " + std::to_string(seed));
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
                (result == SerialLine::ReadResult::Nothing && tty::IsGone(p.revents))) {
                std::fprintf(stderr, "qv2716e-sim: %s\n", tty::WentAwayText(line_.path()).c_str());
                return 1;
            }
            framer_.append(incoming, Clock::now());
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

void Simulator::serve(const RequestFramer::Frame& frame) {
    log("rx", frame.bytes);
    if (!sensor_.accepts(frame.bytes)) {
        log("ignored: not for address " + std::to_string(sensor_.address()));
        return;
    }
    const FaultPlan plan = faults_.decide();
    const std::vector<std::uint8_t> reply =
        plan.exception
            ? ExceptionReply(sensor_.address(), frame.bytes[1], exception_code::kDeviceFailure)
            : sensor_.answer(frame.bytes);
    if (plan.drop) {
        log("no reply [" + plan.describe() + "]");
        return;
    }
    const std::vector<std::uint8_t> wire = faults_.shape(plan, reply);
    // A real sensor cannot answer before the request has come in over the wire.
    auto at = Clock::now();
    if (options_.pace) {
        at =
            std::max(at, frame.firstByteAt + static_cast<int>(frame.bytes.size()) * characterTime_);
    }
    at += options_.delay;
    if (options_.delay.count() > 0 && !waitUntil(at)) {
        return;
    }
    sendReply(wire, at);
    const std::string faults = plan.describe();
    log(faults.empty() ? "tx" : "tx [" + faults + "]", wire);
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

void Simulator::sendReply(const std::vector<std::uint8_t>& wire, Clock::time_point at) {
    const std::size_t sent =
        options_.pace ? line_.writePaced(wire, at, characterTime_) : line_.write(wire, kWriteRoom);
    if (sent < wire.size()) {
        log("line full: " + std::to_string(sent) + " of " + std::to_string(wire.size()) +
            " bytes sent");
    }
}

void Simulator::logDiscarded() {
    const std::vector<std::uint8_t> dropped = framer_.takeDiscarded();
    if (!dropped.empty()) {
        log("discarded", dropped);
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
