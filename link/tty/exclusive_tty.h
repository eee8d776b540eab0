#pragma once

#include "line_setup.h"

#include <string>

namespace qv::tty {

// A serial device held by this program alone for the life of the object: opened non-blocking
// without becoming the controlling terminal, claimed exclusively (ClaimExclusive, which takes
// the device over from a holder that died without giving it back), set raw at the given format
// with low latency asked for, and emptied of whatever was received before. Closing gives the
// exclusive mode back before the descriptor goes.
class ExclusiveTty {
public:
    enum class Failure {
        None,
        CannotOpen,    // missing, no permission, ...
        InUse,         // another program holds it
        LeftExclusive, // a program that ended left it in exclusive mode, which refuses this
                       // program (not root); errorText() says how to free it
        NotATerminal,  // opened, but no serial device
        CannotSetUp,   // the claim or the line settings were refused
    };

    ExclusiveTty() = default;
    ~ExclusiveTty();
    ExclusiveTty(const ExclusiveTty&) = delete;
    ExclusiveTty& operator=(const ExclusiveTty&) = delete;
    ExclusiveTty(ExclusiveTty&& other) noexcept;
    ExclusiveTty& operator=(ExclusiveTty&& other) noexcept;

    // Opens and claims the device, closing any device held before. False on failure, with
    // failure() saying what kind and errorText() why, naming the device.
    bool open(const std::string& path, const transport::LineFormat& format);
    // Gives the exclusive mode and the lock back and closes the device. False (errno set) when
    // the system reports an error at the close; the descriptor is gone all the same.
    bool close();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    Failure failure() const { return failure_; }
    const std::string& errorText() const { return error_; }

private:
    bool refuse(Failure failure, const std::string& text);

    int fd_ = -1;
    std::string path_;
    Failure failure_ = Failure::None;
    std::string error_;
};

} // namespace qv::tty
