#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace qv::transport {

// What a reply over the network is given beyond its time on the far line, learned from the line
// as TCP learns its own retransmission time (RFC 6298): a smoothed round trip and its mean
// variation, and the allowance their sum with four times the variation, so that a network with
// jitter gets room in proportion to it and a steady one gets little more than its round trip.
//
// Before any measurement the allowance is a conservative 1 s (RFC 6298's first retransmission
// time): a cellular data unit on a mast answers within it, and the first sample ends it. The
// allowance never falls below kAllowanceFloor and never rises above kAllowanceCeiling.

// 5 ms: what a loopback or a switch in the same cabinet adds is well under a millisecond, and a
// serial server's gathering of a reply (a few characters' silence before it sends them on) is
// 3.6 ms at 9600 baud with ser2net; a reply that still comes later is not lost but recognised
// when it comes (see UnansweredRequests), so the floor need not cover the rare late one. Kept
// small because every address a scan finds silent waits it out: 247 x 5 ms = 1.2 s per rate.
inline constexpr std::chrono::milliseconds kAllowanceFloor{5};
// 3 s: a satellite link's 0.7 s round trip with four times a large variation still fits; a wait
// beyond it is no longer a slow network but a server that does not answer.
inline constexpr std::chrono::milliseconds kAllowanceCeiling{3000};
// 1 s before the first measurement, as RFC 6298 starts.
inline constexpr std::chrono::milliseconds kAllowanceBeforeSamples{1000};

// The round trip a reply to an answered request shows: from the request's hand-over to the line
// until the reply's last byte arrived here, less what the far line itself takes for them (the
// request's and the reply's characters at the line's rate and the device's turnaround, as the
// reply waits count them). Never below 0: a device that answers faster than the turnaround
// allows for shows a network that adds nothing.
std::chrono::microseconds ReplyRoundTrip(std::chrono::steady_clock::duration sinceHandOver,
                                         int baud, std::size_t requestBytes,
                                         std::size_t replyBytes);

class RoundTrip;

// How long a scan waits at the end of a rate for replies still on their way to requests that
// went unanswered: one allowance more once the line has measured itself; before that (only the
// system's measure of the connection, which a relay or a tunnel makes look near) the
// conservative allowance, as nothing shows yet how far the server is. Nothing for a local line.
std::chrono::milliseconds LateReplyWait(const RoundTrip* timing);

// How many measurements of its own a line's estimate should rest on before a scan relies on
// it. A first sample R leaves the allowance at 3R (its variation taken as R/2), and each further
// steady one takes a quarter of the variation away: after 12 the allowance is within 9 % of the
// round trip (4 x R/2 x 0.75^11 = 0.085 R), where after 2 it is still 2.5R. A scan over a line
// that measures itself only by answered requests (raw TCP) asks the first device it finds a few
// times more, rather than wait 2.5 round trips at every silent address after it.
inline constexpr long kSamplesForAScan = 12;
// Whether a line on the network has fewer measurements of its own than a scan wants.
bool WantsSamples(const RoundTrip* timing);

class RoundTrip {
public:
    using Duration = std::chrono::microseconds;

    // The system's own estimate of the connection's round trip (TCP_INFO): the path to the peer
    // this program connected to, which is the server only where nothing stands in between. It
    // serves until the line's own first sample, which replaces it; it never changes the
    // estimate after that (a relay or a tunnel hides the server's distance from the system).
    void seed(Duration roundTrip, Duration variation);
    // One round trip measured on the line: a server's acknowledgement, or an answered request
    // (ReplyRoundTrip).
    void add(Duration sample);
    // Forgets every sample and the seed, for a connection to another server.
    void reset() { *this = RoundTrip(); }

    // The smoothed round trip plus four times its variation, within the floor and the ceiling;
    // kAllowanceBeforeSamples before a sample or a seed.
    std::chrono::milliseconds allowance() const;
    // The smoothed round trip; none before a sample or a seed.
    std::optional<Duration> smoothed() const;
    Duration variation() const { return variation_; }
    // The line's own samples taken so far (the seed is none of them).
    long samples() const { return samples_; }
    // The last sample of the line's own; none before one.
    std::optional<Duration> last() const;

private:
    std::optional<Duration> smoothed_;
    Duration variation_{0};
    Duration last_{0};
    long samples_ = 0;
};

} // namespace qv::transport
