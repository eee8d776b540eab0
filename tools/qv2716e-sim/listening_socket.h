#pragma once

#include "endpoint.h"

#include <cstdint>
#include <string>

namespace qv::sim {

// A non-blocking TCP listener at a URL's HOST:PORT (port 0: any free port the system gives),
// for every way the simulator serves its line over the network, and the connections that wait
// on it.
class ListeningSocket {
public:
    ListeningSocket() = default;
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Listens at the URL `where`, at the first address of its host that can be bound. False on
    // refusal, with error() saying why, naming `where`.
    bool open(const std::string& where);
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Where it listens, with the port the system gave for port 0.
    const transport::Endpoint& endpoint() const { return endpoint_; }
    const std::string& error() const { return error_; }

    // A connection taken off the listener, and its peer's HOST:PORT in numbers for the log.
    struct Caller {
        int fd = -1; // -1: nobody waits
        std::string name;
    };
    // The next connection that waits (non-blocking, close-on-exec). False when the listener
    // itself cannot go on, errno set; a connection that went wrong before it was taken is
    // skipped.
    bool accept(Caller& caller);

    // errno of the close, or 0.
    int close();

private:
    int fd_ = -1;
    transport::Endpoint endpoint_;
    std::string error_;
};

} // namespace qv::sim
