#pragma once

#include "byte_stream.h"
#include "com_port_server.h"
#include "endpoint.h"
#include "listening_socket.h"
#include "wake_set.h"

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::sim {

// The simulator's line served over the network, as a serial server serves its serial port:
// tcp://HOST:PORT carries the line's bytes unchanged, rfc2217://HOST:PORT carries them as Telnet
// data and lets the client set the line's rate and framing. One client at a time. A client that
// comes while another is served is held for a short grace (kGrace) and taken if the first leaves
// within it: a program that closes the line and opens it again at once may have its new
// connection here before the old one's close, when the close crosses a slow network. If the
// first is still there when the grace ends, the waiting client is told that the line is in use
// ("Port already in use\r\n", as Debian's ser2net says it) and let go, so that its program says
// the line is busy rather than waiting, or taking the close for a lost line. Several that come
// wait in turn, each its own grace, and are taken in the order they came; a few wait at most,
// and one beyond them is told at once. A client that leaves is not a line that went away: the
// stream takes the next waiting client, or listens again.
//
// The descriptor to wait on for what comes is an epoll set of the listener, the client's socket
// and the timer of the next grace's end: readable when any of them is. Room in the client's
// socket is waited for on roomFd(). A read puts the first waiting client in the place of one
// that left, takes what waits on the listener, turns away the clients whose grace is over (not
// while the client's own close waits to be read: one that left just before is let go first),
// then reads the client.
//
// Whatever a client sends, the stream holds a bounded amount of it: a read is one receive of at
// most the caller's buffer, the line's bytes for an RFC 2217 client wait in a receive buffer of
// fixed size (the simulator's replies wait while it is full; while the client has suspended the
// flow they are held there, and lost once it is full), and a client that sends commands
// without reading their answers, or breaks the Telnet protocol, is let go. A waiting client's
// bytes stay in its socket, and a bounded amount of them is read only to let it go cleanly.
class ListenStream final : public transport::ByteStream {
public:
    // A line for the -v log: a client came or left, a setting it made.
    using Note = std::function<void(const std::string&)>;

    ListenStream() = default;
    ~ListenStream() override;

    // Listens at the URL `where` (port 0: any free port). The format is the line's own: what a
    // raw TCP client always gets, and what an RFC 2217 client starts from.
    bool open(const std::string& where, const transport::LineFormat& format) override;
    bool isOpen() const override { return listener_.isOpen(); }
    transport::Result close() override;

    // The URL a master connects to, with the port the system gave.
    const std::string& where() const override { return where_; }
    transport::OpenFailure openFailure() const override { return failure_; }
    const std::string& openError() const override { return error_; }

    int fd() const override { return waiter_.fd(); }
    // Writable when the client's socket has room for what a write found no room for.
    int roomFd() const { return client_ >= 0 ? client_ : waiter_.fd(); }

    transport::Result read(std::span<std::uint8_t> into) override;
    // Without a client the bytes go out on a line that nobody listens to: they are taken.
    transport::Result write(std::span<const std::uint8_t> bytes) override;

    transport::Result setFormat(const transport::LineFormat& format) override;
    std::optional<transport::LineFormat> format() const override { return format_; }
    transport::Result drain() override;
    transport::Result discardInput() override;

    // A client that leaves is handled by read(): the listener itself never goes away.
    bool isLost(short) const override { return false; }
    std::string lostText() const override;

    void reportTo(Note note) { note_ = std::move(note); }
    // How many clients have been taken so far.
    std::uint64_t clientsTaken() const { return clientsTaken_; }

private:
    using Clock = std::chrono::steady_clock;

    // A client that came while another is served, and until when it may wait.
    struct Caller {
        int fd = -1;
        std::string name;
        Clock::time_point until;
    };

    bool refuse(transport::OpenFailure failure, const std::string& text);
    bool takeCallers(); // false when the listener failed, errno set
    void takeClient(int fd, std::string name);
    void greetClient(); // a client just taken
    void holdCaller(int fd, std::string name);
    void serveNextCaller(); // the client left: the first that waits takes its place
    void turnAwayOverdue();
    void turnAway(int fd, const std::string& name, const std::string& why);
    void armGraceTimer();
    bool clientIsLeaving() const; // its close, or a reset, waits to be read
    void dropClient(const std::string& why);
    int closeClient(); // errno of the close, or 0
    bool flush();      // false when the client left
    std::size_t dropReceived();
    void note(const std::string& text) const;

    transport::Endpoint endpoint_;
    std::string where_;
    transport::LineFormat lineFormat_; // the simulator's own
    transport::LineFormat format_;     // in force for the client now
    ListeningSocket listener_;
    int client_ = -1;
    WakeSet waiter_; // the listener, the client, and the timer of the first caller's grace
    std::deque<Caller> callers_;
    std::string clientName_;
    std::uint64_t clientsTaken_ = 0;
    std::unique_ptr<ComPortServer> telnet_; // RFC 2217 clients only
    std::vector<std::uint8_t> outgoing_;    // Telnet bytes the client's socket has not yet taken
    std::vector<std::uint8_t> received_;    // RFC 2217: the line's bytes not yet given to Telnet
    std::array<std::uint8_t, 512> wire_{};  // RFC 2217: one receive from the client
    std::vector<std::uint8_t> data_;        // RFC 2217: the line data of one receive
    bool stalled_ = false;                  // the client's socket took nothing the last time
    bool held_ = false;                     // the client suspended the flow of the line's data
    transport::OpenFailure failure_ = transport::OpenFailure::None;
    std::string error_;
    Note note_;
};

} // namespace qv::sim
