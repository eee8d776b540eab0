#include "line_output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::cli {

LineOutput::LineOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

std::string LineOutput::problem() const {
    return name_ + ": " + std::strerror(error_);
}

void LineOutput::fail(int error) {
    // A reader that went away asked for nothing more; any other refusal lost results.
    state_ = error == EPIPE ? State::ReaderGone : State::Failed;
    error_ = error;
}

bool LineOutput::writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // An output inherited in non-blocking mode: wait for room instead of losing the rest.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
                fail(errno);
                return false;
            }
            continue;
        }
        fail(n == 0 ? EIO : errno);
        return false;
    }
    return true;
}

bool LineOutput::writeLine(std::string_view text) {
    if (ended()) {
        return false;
    }
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');

    // Where the output is a regular file, the length before the line, to cut a part of it away.
    off_t before = -1;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = ::fcntl(fd_, F_GETFL);
        before = flags >= 0 && (flags & O_APPEND) != 0 ? st.st_size : ::lseek(fd_, 0, SEEK_CUR);
    }
    if (writeAll(line)) {
        return true;
    }
    if (before >= 0 && ::ftruncate(fd_, before) == 0) {
        ::lseek(fd_, before, SEEK_SET);
    }
    return false;
}

bool LineOutput::close() {
    if (fd_ < 0) {
        return state_ != State::Failed;
    }
    const int fd = fd_;
    fd_ = -1;
    // EBADF: there was no output to close (started with it closed), and nothing was written.
    if (::close(fd) != 0 && errno != EINTR && errno != EBADF && state_ == State::Open) {
        fail(errno);
    }
    return state_ != State::Failed;
}

} // namespace qv::cli
