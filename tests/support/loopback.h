#pragma once

#include "byte_stream.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// A listening TCP socket on a loopback address and a port of the system's choosing, for a test
// that plays the serial server. Closed at destruction.
class Listener {
public:
    // "127.0.0.1" or "::1"; `backlog` as listen() takes it.
    explicit Listener(const std::string& address = "127.0.0.1", int backlog = 8);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // False when the address cannot be had on this machine (no IPv6 loopback).
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }
    // HOST:PORT as an endpoint names it ([::1]:PORT for IPv6).
    std::string hostPort() const;

    // The next connection, waited for at most `bound`; -1 at the bound. The caller closes it.
    int accept(std::chrono::milliseconds bound = std::chrono::seconds(5));

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool ipv6_ = false;
};

// A port on 127.0.0.1 that the test holds for the object's life: a socket bound to port 0 (the
// system's choice) that never listens. A connection to it is refused at once (a reset), and no
// test run beside this one is given the port meanwhile: a bind to port 0 never picks it, and a
// bind to it fails (unless shared with a server, below). Closed at destruction.
class ReservedPort {
public:
    // Who else may bind the port while it is held.
    enum class Sharing {
        None,   // nobody: a port that refuses every connection
        Server, // a server that sets SO_REUSEADDR (mosquitto does) may bind it and listen
    };

    explicit ReservedPort(Sharing sharing = Sharing::None);
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    std::uint16_t port() const { return port_; }
    // 127.0.0.1:PORT.
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Waits on the stream's descriptor for `events`, at most `bound`; the events that came, 0 at
// the bound.
short AwaitEvents(const transport::ByteStream& stream, short events,
                  std::chrono::milliseconds bound);

// What a stream gave: its bytes, and how the last read went.
struct Received {
    std::vector<std::uint8_t> bytes;
    transport::Status last = transport::Status::NotNow;
};
// Reads from the stream, waiting on its descriptor, until `want` bytes have come, the line is
// lost or fails, or `bound` has passed.
Received ReadFromStream(transport::ByteStream& stream, std::size_t want,
                        std::chrono::milliseconds bound);

// Writes every byte to the stream, waiting for room at most `bound`; the last result.
transport::Result WriteToStream(transport::ByteStream& stream,
                                const std::vector<std::uint8_t>& bytes,
                                std::chrono::milliseconds bound = std::chrono::seconds(5));

// Reads from a plain socket until `want` bytes have come or `bound` has passed.
std::vector<std::uint8_t> ReadFromSocket(int fd, std::size_t want, std::chrono::milliseconds bound);
// Writes every byte to a plain (blocking) socket; false on an error.
bool WriteToSocket(int fd, const std::vector<std::uint8_t>& bytes);

} // namespace qv::test
