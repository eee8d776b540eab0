#pragma once

#include "sim_line.h"

#include <chrono>
#include <functional>
#include <span>
#include <string>

namespace qv::test {

// A master's end of a simulator that listens: a plain TCP connection to the URL it printed.
class NetLine {
public:
    // Connects to tcp://HOST:PORT or rfc2217://HOST:PORT; throws when it cannot.
    explicit NetLine(const std::string& url);
    ~NetLine();
    NetLine(const NetLine&) = delete;
    NetLine& operator=(const NetLine&) = delete;

    void send(std::span<const std::uint8_t> bytes);
    // Sends as much of `bytes` as the server takes within `limit`, without reading anything,
    // as a client that floods does; stops quietly when the server closes. Returns the bytes
    // sent.
    std::size_t sendWhileTaken(std::span<const std::uint8_t> bytes,
                               std::chrono::milliseconds limit);

    // Reads until `done` holds for what came, the server closes, or `limit` has passed.
    Bytes readUntil(const std::function<bool(const Bytes&)>& done, std::chrono::milliseconds limit);
    // Reads until `want` bytes have come or `limit` has passed.
    Bytes read(std::size_t want, std::chrono::milliseconds limit = kReplyLimit);
    // Sends a request and reads a reply of `want` bytes.
    Bytes transact(std::span<const std::uint8_t> request, std::size_t want);

    // Leaves with a reset rather than an orderly close, as a client that crashed or lost its
    // network does.
    void reset();

    // Whether the server closed the connection (a read found its end or a reset).
    bool closedByServer() const { return closedByServer_; }

    // This end's HOST:PORT, as the simulator names its clients in the -v log.
    std::string localAddress() const;

private:
    int fd_ = -1;
    bool closedByServer_ = false;
};

} // namespace qv::test
