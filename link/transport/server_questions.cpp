/*
 * Pairs a serial server's answers with the client's questions by count and order alone. Each
 * tracked command has a slot in kinds_: asked() appends a send time and answered() removes from
 * the front. What stays at the fronts tells how long the server has been silent.
 */
#include "server_questions.h"

namespace qv::transport {

using rfc2217::Command;

std::optional<std::size_t> ServerQuestions::IndexOf(Command command) {
    switch (command) {
    case Command::SetBaudRate:
    case Command::SetDataSize:
    case Command::SetParity:
    case Command::SetStopSize:
        // Needs the four settings' values to be consecutive from SetBaudRate on, giving slots 0 to
        // 3 beside the purge's 4.
        return static_cast<std::size_t>(command) - static_cast<std::size_t>(Command::SetBaudRate);
    case Command::PurgeData:
        return 4;
    default:
        return std::nullopt;
    }
}

void ServerQuestions::asked(Command command, Clock::time_point at) {
    const std::optional<std::size_t> index = IndexOf(command);
    if (!index) {
        return;
    }
    Kind& kind = kinds_[*index];
    if (kind.open.size() == kKeptPerCommand) {
        kind.open.pop_front();
    }
    kind.open.push_back(at);
}

void ServerQuestions::answered(Command command, std::uint64_t count, Clock::time_point at,
                               RoundTrip& timing) {
    const std::optional<std::size_t> index = IndexOf(command);
    if (!index) {
        return;
    }
    Kind& kind = kinds_[*index];
    // `count` is a running total: with 3 answers taken in and a count of 5, two questions end; the
    // same count again ends none.
    for (; kind.answers < count; ++kind.answers) {
        // An answer nobody asked for (the server's own notice of a change) ends no question.
        if (kind.open.empty()) {
            // It is still counted, so it cannot end a question asked later.
            continue;
        }
        timing.add(std::chrono::duration_cast<RoundTrip::Duration>(at - kind.open.front()));
        kind.open.pop_front();
    }
}

std::optional<ServerQuestions::Clock::time_point> ServerQuestions::unansweredSince() const {
    std::optional<Clock::time_point> oldest;
    for (const Kind& kind : kinds_) {
        // Times are appended in order, so each front is its command's oldest.
        if (kind.answers > 0 && !kind.open.empty() && (!oldest || kind.open.front() < *oldest)) {
            oldest = kind.open.front();
        }
    }
    return oldest;
}

bool ServerQuestions::open(Command command) const {
    const std::optional<std::size_t> index = IndexOf(command);
    return index && !kinds_[*index].open.empty();
}

} // namespace qv::transport
