#pragma once

#include "process_probe.h"

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace qv::test {

// A forked child process that takes something (a serial device, say) and keeps it until it is
// killed, as a program that dies without cleaning up does. The child runs `take` at once and
// tells the test whether it took it; then it waits for its end and never returns to the test's
// code. A child still running at destruction is killed and reaped.
class HoldingChild {
public:
    explicit HoldingChild(const std::function<bool()>& take);
    ~HoldingChild();
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    // Waits for the child to tell, at most `bound`: true when it took what it was to take.
    bool took(std::chrono::milliseconds bound);

    // Sends the signal and waits for the child's end (on a descriptor of the process), at most
    // `bound`; nothing when it did not end.
    std::optional<ChildEnd> end(int signal, std::chrono::milliseconds bound);

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int told_ = -1; // the read end of the pipe through which the child tells
};

} // namespace qv::test
