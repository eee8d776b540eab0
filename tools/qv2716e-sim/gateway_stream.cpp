#include "gateway_stream.h"

#include "crc16.h"
#include "hex_text.h"
#include "reply_check.h"
#include "sensor_facts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::sim {
namespace {

using transport::OpenFailure;
using transport::Result;
using transport::Status;

// Clients served at once. Gateways take a handful of masters (commonly 4 to 32 connections):
// a PLC, a SCADA system and a technician's tool share the bus. Each client holds a socket, a
// request being read and its waiting requests here, so a crowd that connects cannot hold the
// simulator's memory or descriptors; one beyond the eight is closed at once, as a gateway whose
// connections are all taken closes it.
constexpr std::size_t kMaxClients = 8;
// Requests one client may have waiting for the bus. A master waits for each answer, or keeps a
// few requests in flight; one that has more than 16 waiting sends faster than any bus answers
// and is let go rather than queued without end (16 x 256 bytes of RTU frame at most).
constexpr std::size_t kMaxWaiting = 16;
// Answers a client has not taken: 64 KiB, far more than the answers to all its waiting requests
// (16 x 260 bytes); a client that takes none is let go rather than have them pile up.
constexpr std::size_t kMaxUnsent = 64 * 1024;
// Receives from one client at one read (each at most one request's bytes), so that a client
// that sends without end is read a bounded amount at a time and the others are served between.
constexpr int kReceivesPerRead = 16;
// Connections taken at one read: a crowd is taken a bounded number at a time.
constexpr int kClientsPerRead = 16;
// Ready descriptors handled at one read: the listener, the timer and every client fit.
constexpr std::size_t kEventsPerRead = kMaxClients + 2;
// The longest RTU frame: an address, the longest PDU, two check bytes.
constexpr std::size_t kMaxRtuFrame = 1 + mbap::kMaxPdu + 2;

std::string Hex16(std::uint16_t value) {
    return "0x" + qv::FormatHex(static_cast<std::uint8_t>(value >> 8)) +
           qv::FormatHex(static_cast<std::uint8_t>(value & 0xFF));
}

// Why a header is one that no MODBUS TCP peer sends.
std::string FaultText(const mbap::Header& header, mbap::HeaderFault fault) {
    switch (fault) {
    case mbap::HeaderFault::Protocol:
        return "protocol identifier " + Hex16(header.protocol) + " where MODBUS has 0";
    case mbap::HeaderFault::TooShort:
        return "length " + std::to_string(header.length) + " below the shortest request's " +
               std::to_string(mbap::kMinLength);
    case mbap::HeaderFault::TooLong:
        return "length " + std::to_string(header.length) + " above the longest request's " +
               std::to_string(mbap::kMaxLength);
    case mbap::HeaderFault::None:
        break;
    }
    return {};
}

} // namespace

GatewayStream::~GatewayStream() {
    close();
}

bool GatewayStream::open(const std::string& where, const transport::LineFormat& format) {
    close();
    failure_ = OpenFailure::None;
    error_.clear();
    where_ = where;
    if (!listener_.open(where)) {
        return refuse(OpenFailure::CannotOpen, listener_.error());
    }
    if (!waiter_.open() || !waiter_.watch(listener_.fd(), EPOLLIN, kListenerTag)) {
        return refuse(OpenFailure::CannotSetUp,
                      "cannot listen on " + where + ": " + std::strerror(errno));
    }
    where_ = transport::EndpointText(listener_.endpoint());
    format_ = format;
    return true;
}

// Said to nobody: whoever listened to the notes may be gone by now.
Result GatewayStream::close() {
    int error = 0;
    for (const Client& client : clients_) {
        if (::close(client.fd) != 0 && error == 0) {
            error = errno;
        }
    }
    clients_.clear();
    queue_.clear();
    onBus_.reset();
    for (const int closed : {listener_.close(), waiter_.close()}) {
        if (closed != 0 && error == 0) {
            error = closed;
        }
    }
    return error == 0 ? Result{} : Result{Status::Failed, 0, error};
}

bool GatewayStream::refuse(OpenFailure failure, const std::string& text) {
    close();
    failure_ = failure;
    error_ = text;
    return false;
}

Result GatewayStream::read(std::span<std::uint8_t> into) {
    std::array<epoll_event, kEventsPerRead> events{};
    const std::size_t ready = waiter_.ready(events);
    for (std::size_t i = 0; i < ready; ++i) {
        if (events[i].data.u64 == kListenerTag) {
            if (!takeClients()) {
                return {Status::Failed, 0, errno};
            }
        } else if (events[i].data.u64 == WakeSet::kTimerTag) {
            waiter_.takeExpiry();
        } else {
            serveEvent(events[i]);
        }
    }
    if (onBus_ && Clock::now() >= onBus_->until) {
        endTimeout();
    }
    const std::size_t put = onBus_ ? 0 : putOnBus(into);
    armTimer();
    return put > 0 ? Result{Status::Done, put, 0} : Result{Status::NotNow, 0, 0};
}

// Every reply, however it comes (at once or a byte at a time), is gathered for the request on
// the bus; bytes with no request on the bus, or after its reply was judged, are dropped as a
// gateway drops what it did not ask for.
Result GatewayStream::write(std::span<const std::uint8_t> bytes) {
    const Result taken{Status::Done, bytes.size(), 0};
    if (!onBus_ || onBus_->settled) {
        return taken;
    }
    const std::size_t room = kMaxRtuFrame - onBus_->reply.size();
    const auto kept = bytes.first(std::min(room, bytes.size()));
    onBus_->reply.insert(onBus_->reply.end(), kept.begin(), kept.end());
    judgeReply();
    return taken;
}

void GatewayStream::replyDue(Clock::time_point due) {
    if (!onBus_ || onBus_->settled || due <= onBus_->until ||
        onBus_->request.header.unit == kAddressChangeStation) {
        return;
    }
    onBus_->settled = true;
    note("unit " + std::to_string(onBus_->request.header.unit) + ": the reply is due " +
         std::to_string(std::chrono::ceil<std::chrono::milliseconds>(due - onBus_->until).count()) +
         " ms after the wait of " + std::to_string(responseTimeout_.count()) + " ms, no answer");
}

Result GatewayStream::setFormat(const transport::LineFormat& format) {
    format_ = format;
    return {};
}

std::string GatewayStream::lostText() const {
    return "the listener at " + where_ + " failed";
}

bool GatewayStream::takeClients() {
    for (int i = 0; i < kClientsPerRead; ++i) {
        ListeningSocket::Caller caller;
        if (!listener_.accept(caller)) {
            return false;
        }
        if (caller.fd < 0) {
            return true;
        }
        if (clients_.size() >= kMaxClients) {
            const std::string closed =
                ::close(caller.fd) == 0
                    ? std::string()
                    : std::string(" (closing its socket failed: ") + std::strerror(errno) + ")";
            note("client " + caller.name + " turned away at once: " + std::to_string(kMaxClients) +
                 " clients are served already" + closed);
            continue;
        }
        Client client;
        client.fd = caller.fd;
        client.tag = nextTag_++;
        client.name = std::move(caller.name);
        if (!waiter_.watch(client.fd, EPOLLIN, client.tag)) {
            const std::string why = std::strerror(errno);
            ::close(client.fd);
            note("client " + client.name + " was let go: it cannot be waited on: " + why);
            continue;
        }
        // Answers go out as they are made, not gathered.
        const int on = 1;
        setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        note("client " + client.name + " connected");
        clients_.push_back(std::move(client));
    }
    return true;
}

void GatewayStream::serveEvent(const epoll_event& event) {
    Client* client = clientOf(event.data.u64);
    if (client == nullptr) {
        return; // let go earlier in this read
    }
    if ((event.events & EPOLLOUT) != 0) {
        flush(*client);
        client = clientOf(event.data.u64);
    }
    if (client != nullptr && (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        receive(*client);
    }
}

// Each receive takes at most the rest of one request, so what a client holds here is bounded by
// the inbox whatever it sends.
void GatewayStream::receive(Client& client) {
    const std::uint64_t tag = client.tag;
    for (int i = 0; i < kReceivesPerRead; ++i) {
        const std::optional<mbap::Header> header =
            mbap::ReadHeader(std::span(client.inbox).first(client.inboxLength));
        const std::size_t want =
            header ? mbap::kHeaderLength - 1 + header->length : mbap::kHeaderLength;
        const ssize_t n = recv(client.fd, client.inbox.data() + client.inboxLength,
                               want - client.inboxLength, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            dropClient(tag, n == 0 ? "left" : std::string("left: ") + std::strerror(errno));
            return;
        }
        client.inboxLength += static_cast<std::size_t>(n);
        if (!takeRequests(client)) {
            return;
        }
    }
}

// The header is checked as soon as it has come, before its length is trusted to read the PDU.
bool GatewayStream::takeRequests(Client& client) {
    const std::optional<mbap::Header> header =
        mbap::ReadHeader(std::span(client.inbox).first(client.inboxLength));
    if (!header) {
        return true;
    }
    if (const mbap::HeaderFault fault = mbap::CheckHeader(*header);
        fault != mbap::HeaderFault::None) {
        dropClient(client.tag, "was let go: it sent a header no MODBUS TCP peer sends (" +
                                   FaultText(*header, fault) + ")");
        return false;
    }
    if (client.inboxLength < mbap::kHeaderLength + header->pduLength()) {
        return true;
    }
    if (client.waiting >= kMaxWaiting) {
        dropClient(client.tag, "was let go: it sends requests faster than the bus answers, " +
                                   std::to_string(client.waiting) + " wait already");
        return false;
    }
    const auto pdu = std::span(client.inbox).subspan(mbap::kHeaderLength, header->pduLength());
    queue_.push_back({client.tag, *header, pdu[0], mbap::ToRtu(header->unit, pdu)});
    ++client.waiting;
    client.inboxLength = 0;
    return true;
}

// The bus said nothing that passed, within the response timeout.
void GatewayStream::endTimeout() {
    const OnBus ended = std::move(*onBus_);
    onBus_.reset();
    const Request& request = ended.request;
    if (request.header.unit == kAddressChangeStation) {
        return;
    }
    Client* client = clientOf(request.client);
    if (client == nullptr) {
        return;
    }
    note("unit " + std::to_string(request.header.unit) + ": no answer within " +
         std::to_string(responseTimeout_.count()) + " ms, exception 0x0B to client " +
         client->name);
    answer(request.client,
           mbap::ExceptionFrame(request.header.transaction, request.header.unit, request.function,
                                exception_code::kGatewayTargetFailed));
}

std::size_t GatewayStream::putOnBus(std::span<std::uint8_t> into) {
    if (queue_.empty()) {
        return 0;
    }
    Request next = std::move(queue_.front());
    queue_.pop_front();
    if (Client* client = clientOf(next.client); client != nullptr) {
        --client->waiting;
    }
    const std::size_t length = std::min(next.rtu.size(), into.size());
    std::copy_n(next.rtu.begin(), length, into.begin());
    onBus_ = OnBus{std::move(next), Clock::now() + responseTimeout_, {}, false};
    return length;
}

// A reply is judged once its own length is known: every reply is at least an exception reply's
// five bytes, and from those its function (and a read's byte count) gives its length. A reply
// to a function none of these lengths knows is taken as the five bytes: no sensor on this bus
// answers one except with an exception.
void GatewayStream::judgeReply() {
    OnBus& bus = *onBus_;
    if (bus.request.header.unit == kAddressChangeStation ||
        bus.reply.size() < kExceptionReplyLength) {
        return;
    }
    const std::size_t length = ExpectedFrameOf(bus.reply).length;
    if (bus.reply.size() < length) {
        return;
    }
    bus.settled = true;
    const auto frame = std::span<const std::uint8_t>(bus.reply).first(length);
    if (!HasValidCrc(frame)) {
        note("unit " + std::to_string(bus.request.header.unit) +
             ": the reply fails its check, no answer");
        return;
    }
    // A server echoes the unit identifier it was asked at: the reply's RTU address (the
    // sensor's own, for the address read at 250) is not carried.
    std::vector<std::uint8_t> asked(frame.begin(), frame.end());
    asked[0] = bus.request.header.unit;
    const std::uint64_t tag = bus.request.client;
    const std::vector<std::uint8_t> reply = mbap::FromRtu(asked, bus.request.header.transaction);
    onBus_.reset();
    armTimer();
    if (clientOf(tag) == nullptr) {
        note("unit " + std::to_string(asked[0]) + ": the answer is dropped, its client left");
        return;
    }
    answer(tag, reply);
}

void GatewayStream::answer(std::uint64_t tag, const std::vector<std::uint8_t>& frame) {
    Client* client = clientOf(tag);
    if (client == nullptr) {
        return;
    }
    client->outbox.insert(client->outbox.end(), frame.begin(), frame.end());
    if (client->outbox.size() > kMaxUnsent) {
        dropClient(tag, "was let go: it takes no answers, " +
                            std::to_string(client->outbox.size()) + " bytes wait for it");
        return;
    }
    flush(*client);
}

// Sends what waits; while the socket takes no more, its room is waited for with the rest.
void GatewayStream::flush(Client& client) {
    while (!client.outbox.empty()) {
        const ssize_t n = send(client.fd, client.outbox.data(), client.outbox.size(),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            client.outbox.erase(client.outbox.begin(), client.outbox.begin() + n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            dropClient(client.tag, std::string("left: ") + std::strerror(errno));
            return;
        }
    }
    const std::uint32_t events = client.outbox.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT;
    if (!waiter_.change(client.fd, events, client.tag)) {
        dropClient(client.tag,
                   std::string("was let go: it cannot be waited on: ") + std::strerror(errno));
    }
}

// Its requests that wait go with it; one on the bus stays there until the bus answers or the
// timeout ends, and its answer is dropped then.
void GatewayStream::dropClient(std::uint64_t tag, const std::string& why) {
    const auto found = std::find_if(clients_.begin(), clients_.end(),
                                    [tag](const Client& client) { return client.tag == tag; });
    if (found == clients_.end()) {
        return;
    }
    waiter_.unwatch(found->fd);
    const std::string closed =
        ::close(found->fd) == 0
            ? std::string()
            : std::string(" (closing its socket failed: ") + std::strerror(errno) + ")";
    const std::string name = found->name;
    clients_.erase(found);
    std::erase_if(queue_, [tag](const Request& request) { return request.client == tag; });
    note("client " + name + " " + why + closed);
}

// The timer wakes the wait at the end of the response timeout while the bus carries a request,
// and at once when the bus is free and a request waits for it.
void GatewayStream::armTimer() {
    const bool set = onBus_           ? waiter_.arm(onBus_->until)
                     : queue_.empty() ? waiter_.disarm()
                                      : waiter_.arm(Clock::now());
    if (!set) {
        note(std::string("the bus's wait cannot be timed: ") + std::strerror(errno));
    }
}

GatewayStream::Client* GatewayStream::clientOf(std::uint64_t tag) {
    const auto found = std::find_if(clients_.begin(), clients_.end(),
                                    [tag](const Client& client) { return client.tag == tag; });
    return found == clients_.end() ? nullptr : &*found;
}

void GatewayStream::note(const std::string& text) const {
    if (note_) {
        note_(text);
    }
}

} // namespace qv::sim
