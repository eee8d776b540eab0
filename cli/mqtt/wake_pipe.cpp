/*
 * Turns wake-ups into bytes in a pipe whose ends are both non-blocking, so wake() returns at once
 * on a full pipe and drain() stops once it is empty.
 */
#include "wake_pipe.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace qv::mqtt {

WakePipe::WakePipe() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create a pipe for the MQTT thread");
    }
}

WakePipe::~WakePipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void WakePipe::wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fds_[1], &byte, 1);
}

void WakePipe::drain() {
    char buffer[64];
    while (::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
}

} // namespace qv::mqtt
