#include "listen_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace qv::sim {
namespace {

using transport::OpenFailure;
using transport::Result;
using transport::Status;

// How long a client that comes while another is served is held before it is told that the line
// is in use. A program that closes the line and opens it again at once (a scan that changes the
// rate over RFC 2217, a window that reconnects) has its new connection here at once, while the
// old one's close crosses the network behind the data sent before it: across a line whose one
// way takes up to 600 ms, with a quarter's jitter, up to 750 ms later. 1 s = those 750 ms +
// 250 ms for a loaded machine to pass the close on and wake the simulator. It stays well under
// the 3 s an RFC 2217 client gives the server to agree to the COM-PORT-OPTION: a client turned
// away across such a line hears the words 1 s + 750 ms = 1.75 s after it came.
constexpr std::chrono::milliseconds kGrace{1000};
// Clients held at once: each is a socket, so a crowd that connects is not held without end; one
// beyond them is told at once that the line is in use.
constexpr std::size_t kMaxCallers = 8;
// Connections taken at one read: a crowd that connects without end is taken a bounded number at
// a time, the rest at the next wake-up, and the client is served in between.
constexpr int kCallersPerRead = 16;
// What a client is told while another is served: Debian's ser2net 4.3 says this to a second
// client of a port and closes.
constexpr char kInUse[] = "Port already in use\r\n";
// What a client turned away sent while it waited is read before it is let go (at most 64 KiB,
// 4 KiB at a time): closing with its bytes unread would reset the connection, and a reset may
// take the words with it. Only a client that floods the line in its grace sends more.
constexpr std::size_t kTurnAwayDrain = 64 * 1024;
// The serial server's receive buffer: the line's bytes that wait for an RFC 2217 client. While
// it is full the simulator's replies wait for room, as a line whose server stopped reading.
constexpr std::size_t kReceiveBuffer = 4096;
// How much of it goes through Telnet's escaping at a time, so that a purge finds the rest.
constexpr std::size_t kTelnetSlice = 512;
// Telnet's answers that a client may leave unread: a client that sends commands and reads no
// answer would otherwise have them pile up without end.
constexpr std::size_t kMaxUnreadAnswers = 64 * 1024;
// A discard takes at most this many reads of what is there now (8 x 512 bytes), never
// everything a client that never stops would send.
constexpr int kDiscardReads = 8;
// How long drain() waits for a client to take what is due to it.
constexpr std::chrono::milliseconds kDrainRoom{1000};

} // namespace

ListenStream::~ListenStream() {
    close();
}

bool ListenStream::open(const std::string& where, const transport::LineFormat& format) {
    close();
    failure_ = OpenFailure::None;
    error_.clear();
    where_ = where;
    if (!listener_.open(where)) {
        return refuse(OpenFailure::CannotOpen, listener_.error());
    }
    // Every wake-up serves the listener and the client alike: the tags are not read.
    if (!waiter_.open() || !waiter_.watch(listener_.fd(), EPOLLIN, 0)) {
        return refuse(OpenFailure::CannotSetUp,
                      "cannot listen on " + where + ": " + std::strerror(errno));
    }
    endpoint_ = listener_.endpoint();
    where_ = transport::EndpointText(endpoint_);
    lineFormat_ = format;
    format_ = format;
    return true;
}

// Said to nobody: whoever listened to the notes may be gone by now. Waiting clients are let go
// without a word, as a server that stops lets them go.
Result ListenStream::close() {
    int error = client_ >= 0 ? closeClient() : 0;
    for (const Caller& caller : callers_) {
        if (::close(caller.fd) != 0 && error == 0) {
            error = errno;
        }
    }
    callers_.clear();
    for (const int closed : {listener_.close(), waiter_.close()}) {
        if (closed != 0 && error == 0) {
            error = closed;
        }
    }
    return error == 0 ? Result{} : Result{Status::Failed, 0, error};
}

bool ListenStream::refuse(OpenFailure failure, const std::string& text) {
    close();
    failure_ = failure;
    error_ = text;
    return false;
}

Result ListenStream::read(std::span<std::uint8_t> into) {
    serveNextCaller();
    if (!takeCallers()) {
        return {Status::Failed, 0, errno};
    }
    if (client_ < 0) {
        return {Status::NotNow, 0, 0};
    }
    // The client's own close first: one that left just before a grace ran out lets the caller
    // in, rather than have it turned away.
    if (!callers_.empty() && !clientIsLeaving()) {
        turnAwayOverdue();
    }
    if (!flush()) {
        return {Status::NotNow, 0, 0};
    }
    // One receive of at most what the caller can take: Telnet data is never longer than what
    // carried it, so all of it fits.
    const std::span<std::uint8_t> landing =
        telnet_ ? std::span(wire_).first(std::min(into.size(), wire_.size())) : into;
    const ssize_t n = recv(client_, landing.data(), landing.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return {Status::NotNow, 0, 0};
    }
    if (n <= 0) {
        dropClient(n == 0 ? "left" : std::string("left: ") + std::strerror(errno));
        return {Status::NotNow, 0, 0};
    }
    if (!telnet_) {
        return {Status::Done, static_cast<std::size_t>(n), 0};
    }
    data_.clear();
    if (!telnet_->receive(landing.first(static_cast<std::size_t>(n)), data_)) {
        dropClient("was let go: it broke the Telnet protocol (" + telnet_->problem() + ")");
        return {Status::NotNow, 0, 0};
    }
    if (outgoing_.size() > kMaxUnreadAnswers) {
        dropClient("was let go: it sends commands and does not read their answers");
        return {Status::NotNow, 0, 0};
    }
    if (!flush()) {
        return {Status::NotNow, 0, 0};
    }
    // The Telnet layer never makes more line bytes than came on the wire, and the wire bytes
    // were taken to fit `into`; the copy holds to `into` all the same.
    const std::size_t count = std::min(data_.size(), into.size());
    std::copy_n(data_.begin(), count, into.begin());
    return count == 0 ? Result{Status::NotNow, 0, 0} : Result{Status::Done, count, 0};
}

// What waits on the listener: the client when there is none, else a caller that waits its turn.
bool ListenStream::takeCallers() {
    for (int i = 0; i < kCallersPerRead; ++i) {
        ListeningSocket::Caller caller;
        if (!listener_.accept(caller)) {
            return false;
        }
        if (caller.fd < 0) {
            return true;
        }
        if (client_ < 0) {
            takeClient(caller.fd, std::move(caller.name));
        } else {
            holdCaller(caller.fd, std::move(caller.name));
        }
    }
    return true;
}

void ListenStream::takeClient(int fd, std::string name) {
    client_ = fd;
    ++clientsTaken_;
    clientName_ = std::move(name);
    if (!waiter_.watch(client_, EPOLLIN | EPOLLRDHUP, 1)) {
        dropClient(std::string("was let go: it cannot be waited on: ") + std::strerror(errno));
        return;
    }
    greetClient();
}

void ListenStream::holdCaller(int fd, std::string name) {
    if (callers_.size() >= kMaxCallers) {
        turnAway(fd, name,
                 "turned away at once: " + std::to_string(callers_.size()) +
                     " clients wait already for the line in use by " + clientName_);
        return;
    }
    note("client " + name + " waits: the line is in use by " + clientName_);
    callers_.push_back({fd, std::move(name), Clock::now() + kGrace});
    if (callers_.size() == 1) {
        armGraceTimer();
    }
}

// Until one stays: a caller that left while it waited is let go at its first read, and the next
// one is taken then.
void ListenStream::serveNextCaller() {
    if (client_ >= 0 || callers_.empty()) {
        return;
    }
    do {
        Caller next = std::move(callers_.front());
        callers_.pop_front();
        takeClient(next.fd, std::move(next.name));
    } while (client_ < 0 && !callers_.empty());
    armGraceTimer();
}

// The timer says when someone is due; a timer that has not expired (EAGAIN) leaves nobody due.
void ListenStream::turnAwayOverdue() {
    if (!waiter_.takeExpiry()) {
        return;
    }
    const auto now = Clock::now();
    while (!callers_.empty() && callers_.front().until <= now) {
        const Caller late = std::move(callers_.front());
        callers_.pop_front();
        turnAway(late.fd, late.name, "turned away: the line is still in use by " + clientName_);
    }
    armGraceTimer();
}

void ListenStream::turnAway(int fd, const std::string& name, const std::string& why) {
    const ssize_t sent = send(fd, kInUse, sizeof kInUse - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    const std::string told = sent == static_cast<ssize_t>(sizeof kInUse - 1)
                                 ? std::string()
                                 : std::string(" (telling it failed: ") +
                                       (sent < 0 ? std::strerror(errno) : "cut short") + ")";
    std::uint8_t scratch[4096];
    for (std::size_t drained = 0; drained < kTurnAwayDrain;) {
        const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        drained += static_cast<std::size_t>(n);
    }
    const std::string closed = ::close(fd) == 0 ? std::string()
                                                : std::string(" (closing its socket failed: ") +
                                                      std::strerror(errno) + ")";
    note("client " + name + " " + why + told + closed);
}

// The timer wakes the wait at the end of the first caller's grace; with no client it wakes it
// at once, for the read that takes the first caller in the place of one that left.
void ListenStream::armGraceTimer() {
    const bool set = callers_.empty()
                         ? waiter_.disarm()
                         : waiter_.arm(client_ < 0 ? Clock::now() : callers_.front().until);
    if (!set) {
        note(std::string("the end of a waiting client's grace cannot be timed: ") +
             std::strerror(errno));
    }
}

bool ListenStream::clientIsLeaving() const {
    pollfd p{client_, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A new client finds the line at the simulator's own format; over RFC 2217 the server offers
// the COM-PORT-OPTION at once. Small replies go out as they are written, not gathered.
void ListenStream::greetClient() {
    const int on = 1;
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    format_ = lineFormat_;
    if (endpoint_.scheme == transport::Scheme::Rfc2217) {
        telnet_ = std::make_unique<ComPortServer>(
            format_,
            [this](std::span<const std::uint8_t> bytes) {
                outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
            },
            note_ ? ComPortServer::Note([this](const std::string& text) {
                note("client " + clientName_ + ": " + text);
            })
                  : ComPortServer::Note(),
            ComPortServer::ReceiveBuffer{[this] { return dropReceived(); },
                                         [this](bool hold) { held_ = hold; }});
    }
    note("client " + clientName_ + " connected");
    flush();
}

// The first caller takes its place at the next read, not here: what is still being written for
// the client that left must not reach the next one.
void ListenStream::dropClient(const std::string& why) {
    const std::string name = clientName_;
    const int error = closeClient();
    note("client " + name + " " + why +
         (error == 0 ? ""
                     : std::string(" (closing its socket failed: ") + std::strerror(error) + ")"));
    armGraceTimer();
}

// Nothing of one client is left for the next: its socket, its Telnet session, its unsent bytes
// and its settings all go.
int ListenStream::closeClient() {
    waiter_.unwatch(client_);
    const int error = ::close(std::exchange(client_, -1)) == 0 ? 0 : errno;
    telnet_.reset();
    outgoing_.clear();
    received_.clear();
    held_ = false;
    stalled_ = false;
    format_ = lineFormat_;
    clientName_.clear();
    return error;
}

// Sends what is due, the line's bytes going through Telnet a slice at a time as the socket
// takes them.
bool ListenStream::flush() {
    while (true) {
        if (outgoing_.empty() && telnet_ && !received_.empty() && !held_) {
            const std::size_t slice = std::min(received_.size(), kTelnetSlice);
            telnet_->send(std::span(received_).first(slice));
            received_.erase(received_.begin(),
                            received_.begin() + static_cast<std::ptrdiff_t>(slice));
        }
        if (outgoing_.empty()) {
            return true;
        }
        const ssize_t n =
            send(client_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
            stalled_ = false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!stalled_) {
                stalled_ = true;
                note("client " + clientName_ + " takes nothing: " +
                     std::to_string(outgoing_.size() + received_.size()) + " bytes wait for it");
            }
            return true;
        } else {
            dropClient(std::string("left: ") + std::strerror(errno));
            return false;
        }
    }
}

std::size_t ListenStream::dropReceived() {
    const std::size_t dropped = received_.size();
    received_.clear();
    return dropped;
}

Result ListenStream::write(std::span<const std::uint8_t> bytes) {
    // Bytes for a client that is gone, or for none, are lost on the line like any unheard reply.
    const Result taken{Status::Done, bytes.size(), 0};
    if (client_ < 0 || !flush()) {
        return taken;
    }
    if (telnet_) {
        const std::size_t room = kReceiveBuffer - received_.size();
        if (room == 0 && held_) {
            // Held back by the client and full: the line's further bytes are lost, as on a
            // serial server that has nowhere to put them.
            note("client " + clientName_ + " suspended the flow: " + std::to_string(bytes.size()) +
                 " bytes from the line lost");
            return taken;
        }
        if (room == 0) {
            return {Status::NotNow, 0, 0};
        }
        const std::span<const std::uint8_t> kept = bytes.first(std::min(room, bytes.size()));
        received_.insert(received_.end(), kept.begin(), kept.end());
        flush();
        return {Status::Done, kept.size(), 0};
    }
    if (!outgoing_.empty()) {
        return {Status::NotNow, 0, 0};
    }
    const ssize_t n = send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        return {Status::Done, static_cast<std::size_t>(n), 0};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return {Status::NotNow, 0, 0};
    }
    dropClient(std::string("left: ") + std::strerror(errno));
    return taken;
}

// The simulator's own format: a raw client always has it, a new RFC 2217 client starts at it.
Result ListenStream::setFormat(const transport::LineFormat& format) {
    lineFormat_ = format;
    format_ = format;
    return {};
}

// What the socket has taken is on its way; what waits for room is given to it as room comes,
// for a bounded time: a client that does not read is not waited for.
Result ListenStream::drain() {
    while (client_ >= 0 && flush() && !(outgoing_.empty() && (received_.empty() || held_))) {
        pollfd p{client_, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(kDrainRoom.count()));
        if (ready == 0) {
            return {Status::NotNow, 0, 0};
        }
        if (ready < 0) {
            return errno == EINTR ? Result{Status::NotNow, 0, 0} : Result{Status::Failed, 0, errno};
        }
    }
    return {};
}

Result ListenStream::discardInput() {
    std::uint8_t scratch[512];
    for (int i = 0; i < kDiscardReads && client_ >= 0 && read(scratch).status == Status::Done;
         ++i) {
    }
    return {};
}

std::string ListenStream::lostText() const {
    return "the listener at " + where_ + " failed";
}

void ListenStream::note(const std::string& text) const {
    if (note_) {
        note_(text);
    }
}

} // namespace qv::sim
