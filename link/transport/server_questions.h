#pragma once

#include "com_port_option.h"
#include "round_trip.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace qv::transport {

// The questions a client put to a serial server over the COM-PORT-OPTION and the server's
// answers to them, in order: each answer ends the oldest open question of its command, and the
// time between the two is a round trip of the network as the server sees it (whatever the
// server's bus does, it answers these itself). A server that leaves its questions unanswered
// for long has vanished, even when its connection looks open.
//
// Only the commands a server answers at all count towards its silence: every server answers the
// framing settings (the open waits for those), but a server that never acknowledged a purge is
// not taken for gone because its purges stay unanswered.
class ServerQuestions {
public:
    using Clock = std::chrono::steady_clock;

    // A question of the command went out now.
    void asked(rfc2217::Command command, Clock::time_point at);
    // The server's answers to the command counted so far (ClientSession::answerCount): the new
    // ones end as many open questions, oldest first, each giving a sample to `timing`.
    void answered(rfc2217::Command command, std::uint64_t count, Clock::time_point at,
                  RoundTrip& timing);
    // When the oldest open question of a command the server has answered before went out; none
    // while every such question is answered.
    std::optional<Clock::time_point> unansweredSince() const;
    // Whether a question of the command is open.
    bool open(rfc2217::Command command) const;
    void clear() { *this = ServerQuestions(); }

    // The most open questions of one command kept: a server that never answers a purge would
    // otherwise grow the list with every request. The oldest give way; their answers, if they
    // ever come, end younger questions, which only makes those round trips look shorter.
    static constexpr std::size_t kKeptPerCommand = 16;

private:
    struct Kind {
        std::deque<Clock::time_point> open;
        std::uint64_t answers = 0;
    };
    static std::optional<std::size_t> IndexOf(rfc2217::Command command);

    std::array<Kind, 5> kinds_;
};

} // namespace qv::transport
