#pragma once

#include <stdexcept>

namespace qv::cli {

// A stop signal came while a command had nothing of its own to end with: the open of the line,
// or a request of a command that reads or writes once. The program gives its line back and then
// ends by that very signal, as it did before it took the signals at all, so that a shell or a
// service manager sees a stop and not a failure. The commands that have an end of their own for
// a stop (watch, scan, restore) take it and end as on any other stop.
class StopRequested : public std::runtime_error {
public:
    explicit StopRequested(int signal)
        : std::runtime_error("stopped by a signal"), signal_(signal) {}

    int signal() const { return signal_; }

private:
    int signal_;
};

} // namespace qv::cli
