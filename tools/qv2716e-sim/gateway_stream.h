#pragma once

#include "byte_stream.h"
#include "endpoint.h"
#include "listening_socket.h"
#include "mbap.h"
#include "wake_set.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::sim {

// The simulator's bus served as a MODBUS TCP gateway serves the RS485 bus behind it
// (modbus-tcp://HOST:PORT): it is the bus's master, and its clients speak MODBUS TCP.
//
// Seen from the simulator's loop it is the line: a read gives the next request for the bus, an
// RTU frame made from a client's MBAP request (its unit identifier as the address, the check
// bytes made here), and a write is what the bus said back. So the sensors, their faults, their
// rates and their timing are served by the one loop, whatever reaches the line.
//
// Several clients are served at once; their requests go on the bus one at a time, in the order
// they came. The bus's reply (its length from its function, its check bytes checked) goes back
// to the client that asked, with the request's transaction and unit identifiers. A reply that
// fails its check, or none within the response timeout, is no answer: the client is told
// 0x0B (the gateway's target failed to respond) when the timeout ends. A request to unit 0 is a
// broadcast: it goes on the bus, nobody is answered, and what the bus says until the timeout
// ends is dropped. The answer to a client that left while its request was on the bus is
// dropped; the others are served on.
//
// The wait is timed on the bus's own clock: a reply counts as late when the sensor's own timing
// (its turnaround, the delay) puts it after the end of the response timeout (replyDue), not
// when this machine, busy with other work, writes it late.
//
// The descriptor to wait on is an epoll set of the listener, the clients and the timer of the
// bus (the end of the response timeout, or at once when the bus is free and a request waits).
//
// Whatever a client sends, the gateway holds a bounded amount of it: one request being read,
// a bounded number waiting for the bus, and a bounded number of answers it has not taken. A
// client that sends a header no MODBUS TCP peer sends, or more requests than may wait, or takes
// no answers, is let go.
class GatewayStream final : public transport::ByteStream {
public:
    // A line for the -v log: a client came or left, a request went unanswered.
    using Note = std::function<void(const std::string&)>;

    // responseTimeout: how long the bus is waited on for a reply, from the moment a request is
    // handed to it.
    explicit GatewayStream(std::chrono::milliseconds responseTimeout)
        : responseTimeout_(responseTimeout) {}
    ~GatewayStream() override;

    // Listens at the URL `where` (port 0: any free port). The format is the bus's.
    bool open(const std::string& where, const transport::LineFormat& format) override;
    bool isOpen() const override { return listener_.isOpen(); }
    transport::Result close() override;

    // The URL a client connects to, with the port the system gave.
    const std::string& where() const override { return where_; }
    transport::OpenFailure openFailure() const override { return failure_; }
    const std::string& openError() const override { return error_; }

    int fd() const override { return waiter_.fd(); }

    // Serves the listener and the clients, and gives the next request for the bus when the bus
    // is free (NotNow otherwise). `into` must hold the longest RTU frame, 256 bytes.
    transport::Result read(std::span<std::uint8_t> into) override;
    // What the bus said: all of it is taken.
    transport::Result write(std::span<const std::uint8_t> bytes) override;
    // When the reply written next was due on the bus. One due after the response timeout's end
    // is no answer, however soon this machine came to write it; one due within it is taken,
    // however late.
    void replyDue(std::chrono::steady_clock::time_point due);

    transport::Result setFormat(const transport::LineFormat& format) override;
    std::optional<transport::LineFormat> format() const override { return format_; }
    // Answers go to the clients' sockets as they come; what a client has not taken is its own.
    transport::Result drain() override { return {}; }
    // The bus holds nothing that has not been read: the requests wait for their turn.
    transport::Result discardInput() override { return {}; }

    // A client that leaves is handled by read(): the listener itself never goes away.
    bool isLost(short) const override { return false; }
    std::string lostText() const override;

    void reportTo(Note note) { note_ = std::move(note); }

private:
    using Clock = std::chrono::steady_clock;

    struct Client {
        int fd = -1;
        std::uint64_t tag = 0; // in the wake set; never given to another client
        std::string name;
        // The request being read: its header and PDU, at most the longest a peer may send.
        std::array<std::uint8_t, mbap::kHeaderLength + mbap::kMaxPdu> inbox{};
        std::size_t inboxLength = 0;
        std::vector<std::uint8_t> outbox; // answers its socket has not taken yet
        std::size_t waiting = 0;          // its requests waiting for the bus
    };

    struct Request {
        std::uint64_t client = 0; // its tag
        mbap::Header header;
        std::uint8_t function = 0;
        std::vector<std::uint8_t> rtu;
    };

    // The request the bus carries now, until its answer or the end of the response timeout.
    struct OnBus {
        Request request;
        Clock::time_point until;
        std::vector<std::uint8_t> reply; // what the bus said, up to the longest RTU frame
        bool settled = false;            // answered, or the reply failed its check
    };

    bool refuse(transport::OpenFailure failure, const std::string& text);
    bool takeClients(); // false when the listener failed, errno set
    void serveEvent(const epoll_event& event);
    void receive(Client& client);
    bool takeRequests(Client& client); // false when the client was let go
    void endTimeout();
    std::size_t putOnBus(std::span<std::uint8_t> into);
    void judgeReply();
    void answer(std::uint64_t tag, const std::vector<std::uint8_t>& frame);
    void flush(Client& client);
    void dropClient(std::uint64_t tag, const std::string& why);
    void armTimer();
    Client* clientOf(std::uint64_t tag);
    void note(const std::string& text) const;

    std::chrono::milliseconds responseTimeout_;
    std::string where_;
    transport::LineFormat format_;
    ListeningSocket listener_;
    WakeSet waiter_;
    std::vector<Client> clients_;
    std::uint64_t nextTag_ = kFirstClientTag;
    std::deque<Request> queue_; // waiting for the bus, in the order they came
    std::optional<OnBus> onBus_;
    transport::OpenFailure failure_ = transport::OpenFailure::None;
    std::string error_;
    Note note_;

    static constexpr std::uint64_t kListenerTag = 0;
    static constexpr std::uint64_t kFirstClientTag = 1;
};

} // namespace qv::sim
