#include "tcp_connection.h"

#include "connect_race.h"
#include "line_timing.h"
#include "name_lookup.h"
#include "open_wait.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qv::transport {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the send queue to empty looks again: the system gives no event for it.
constexpr std::chrono::milliseconds kSentLook{1};

// The errors of a receive or a send that say the connection is over.
bool IsEndError(int error) {
    switch (error) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ETIMEDOUT:
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETRESET:
        return true;
    default:
        return false;
    }
}

bool IsNotNow(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

Result Refusal(int error) {
    return {IsEndError(error) ? Status::Lost : Status::Failed, 0, error};
}

// A server's parting words as a message quotes them (only text reaches here): the line ends and
// tabs inside as \r, \n and \t, quotes and backslashes escaped.
std::string Quoted(std::span<const std::uint8_t> words) {
    std::string quoted;
    for (const std::uint8_t byte : words) {
        switch (byte) {
        case '\r':
            quoted += "\\r";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '"':
        case '\\':
            quoted += '\\';
            quoted += static_cast<char>(byte);
            break;
        default:
            quoted += static_cast<char>(byte);
        }
    }
    return quoted;
}

// What a server that turned the client away said, from the first bytes that came (`more`: and
// others beyond them): a line of printable text, its line end left out. None for anything
// else, a sensor's reply above all: a MODBUS reply is binary.
std::optional<TcpConnection::Parting> PartingOf(const std::string& hostPort,
                                                std::span<const std::uint8_t> words, bool more) {
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' ||
                              words.back() == '\t')) {
        words = words.first(words.size() - 1);
    }
    const bool text = std::all_of(words.begin(), words.end(), [](std::uint8_t byte) {
        return (byte >= 0x20 && byte < 0x7f) || byte == '\r' || byte == '\n' || byte == '\t';
    });
    if (words.empty() || !text) {
        return std::nullopt;
    }
    std::string lower(words.begin(), words.end());
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    const bool busy =
        lower.find("in use") != std::string::npos || lower.find("busy") != std::string::npos;
    const std::string said = "the server said: \"" + Quoted(words) + (more ? "..." : "") + "\"";
    if (busy) {
        return TcpConnection::Parting{OpenFailure::InUse,
                                      hostPort + " refused the line: it is busy (" + said + ")"};
    }
    return TcpConnection::Parting{OpenFailure::CannotOpen,
                                  hostPort + " refused the line (" + said + ")"};
}

std::string SchemeForm(Scheme scheme) {
    switch (scheme) {
    case Scheme::Rfc2217:
        return "rfc2217://HOST:PORT";
    case Scheme::ModbusTcp:
        return "modbus-tcp://HOST[:PORT]";
    default:
        return "tcp://HOST:PORT";
    }
}

} // namespace

std::string BoundText(std::chrono::milliseconds bound) {
    if (bound.count() % 1000 == 0) {
        return std::to_string(bound.count() / 1000) + " s";
    }
    return std::to_string(bound.count()) + " ms";
}

int PollMilliseconds(std::chrono::steady_clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms <= 0 ? 0 : static_cast<int>(ms);
}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) {
        ::close(fd_); // the destructor closes without a word; close() reports
    }
}

bool TcpConnection::fail(std::string error) {
    failure_ = OpenFailure::CannotOpen;
    error_ = std::move(error);
    return false;
}

bool TcpConnection::connect(const std::string& where, Scheme scheme,
                            const OpenInterrupt& interrupt) {
    if (fd_ >= 0) {
        ::close(fd_); // reopening: what the old connection held is given up on purpose
        fd_ = -1;
    }
    if (where != where_) {
        roundTrip_.reset();
    }
    where_ = where;
    hostPort_.clear();
    connectedAddress_.clear();
    failure_ = OpenFailure::None;
    error_.clear();
    heard_.clear();
    heardMore_ = false;

    const EndpointParse parse = ParseEndpoint(where);
    if (!parse.ok) {
        return fail(parse.problem);
    }
    if (parse.endpoint.scheme != scheme) {
        return fail("a server must be named as " + SchemeForm(scheme) + " here (got '" + where +
                    "')");
    }
    const Endpoint& endpoint = parse.endpoint;
    hostPort_ = HostPort(endpoint);

    const auto deadline = Clock::now() + openBound_;
    std::vector<SocketAddress> addresses(1);
    if (!MakeSocketAddress(endpoint.host, endpoint.port, addresses.front())) {
        NameLookup lookup(endpoint.host, endpoint.port);
        pollfd wait{lookup.fd(), POLLIN, 0};
        while (!lookup.done()) {
            const OpenWait waited = WaitForOpen(std::span<pollfd>(&wait, 1), deadline, interrupt);
            if (waited == OpenWait::Stopped) {
                return stopped();
            }
            if (waited == OpenWait::TimedOut) {
                return fail("the host " + endpoint.host + " was not found within " +
                            BoundText(openBound_) + ": its name server did not answer");
            }
            if (waited == OpenWait::Failed) {
                return fail("cannot wait for the lookup of " + endpoint.host + ": " +
                            std::strerror(errno));
            }
        }
        if (!lookup.problem().empty()) {
            return fail("the host " + endpoint.host + " is not known: " + lookup.problem());
        }
        addresses = lookup.addresses();
    }
    RaceOutcome race = ConnectFirst(addresses, hostPort_, deadline, interrupt);
    switch (race.ended) {
    case OpenWait::Ready:
        fd_ = race.fd;
        connectedAddress_ = AddressText(race.reached);
        watchForSilence();
        learnKernelRoundTrip();
        return true;
    case OpenWait::Stopped:
        return stopped();
    case OpenWait::TimedOut:
        return fail(hostPort_ + " did not answer within " + BoundText(openBound_));
    case OpenWait::Failed:
        break;
    }
    return fail(std::move(race.problem));
}

// Keepalive and the bound on unacknowledged data (kUnacknowledgedBound): without them a server
// that vanished without a close is never noticed, and every request times out for ever as on a
// silent bus. A system that refuses an option still has a working connection: the options are
// the means to notice a vanished server, not a condition of the line.
void TcpConnection::watchForSilence() {
    const int on = 1;
    const int idle = static_cast<int>(kKeepAliveIdle.count());
    const int interval = static_cast<int>(kKeepAliveInterval.count());
    const int probes = kKeepAliveProbes;
    const auto unacknowledged = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kUnacknowledgedBound).count());
    static_cast<void>(::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on));
    static_cast<void>(::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle));
    static_cast<void>(::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval));
    static_cast<void>(::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes));
    static_cast<void>(
        ::setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged));
}

// The system measured the round trip of the connection's handshake: until the line gives its own
// samples, that is the best there is (see RoundTrip::seed).
void TcpConnection::learnKernelRoundTrip() {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_rtt > 0) {
        roundTrip_.seed(std::chrono::microseconds(info.tcpi_rtt),
                        std::chrono::microseconds(info.tcpi_rttvar));
    }
}

bool TcpConnection::stopped() {
    failure_ = OpenFailure::Interrupted;
    error_ = StoppedText(hostPort_.empty() ? where_ : hostPort_);
    return false;
}

void TcpConnection::refuse(OpenFailure failure, std::string error) {
    if (fd_ >= 0) {
        ::close(fd_); // the open failed; its own message says why
        fd_ = -1;
    }
    failure_ = failure;
    error_ = std::move(error);
}

void TcpConnection::hear(std::span<const std::uint8_t> bytes) {
    const std::size_t kept = std::min(bytes.size(), kPartingWordsBound - heard_.size());
    heard_.insert(heard_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    heardMore_ = heardMore_ || kept < bytes.size();
}

std::optional<TcpConnection::Parting> TcpConnection::parting() const {
    return PartingOf(hostPort_, heard_, heardMore_);
}

OpenFailure TcpConnection::turnedAwayAs() const {
    const std::optional<Parting> said = parting();
    return said ? said->failure : OpenFailure::None;
}

// Listening after the connect rather than only at the first read: a busy line is then an open
// that failed, as a local device held by another program is, and not a line lost after it was
// opened. The words are only looked at (MSG_PEEK): a server that says nothing, or sends the
// line's bytes, leaves them to the reader.
bool TcpConnection::listenForParting(const OpenInterrupt& interrupt) {
    auto wait = kPartingWaitFloor;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
        wait += 2 * std::chrono::ceil<std::chrono::milliseconds>(
                        std::chrono::microseconds(info.tcpi_rtt));
    }
    const auto deadline = Clock::now() + std::min(wait, kPartingWaitCeiling);
    std::uint8_t words[kPartingWordsBound + 1];
    short events = POLLIN | POLLRDHUP;
    for (;;) {
        pollfd p{fd_, events, 0};
        const OpenWait waited = WaitForOpen(std::span<pollfd>(&p, 1), deadline, interrupt);
        if (waited == OpenWait::Stopped) {
            refuse(OpenFailure::Interrupted, StoppedText(hostPort_));
            return false;
        }
        if (waited != OpenWait::Ready) {
            return true; // nothing said and nothing closed: an ordinary server
        }
        const ssize_t got = ::recv(fd_, words, sizeof words, MSG_PEEK | MSG_DONTWAIT);
        const std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
        const std::optional<Parting> said = PartingOf(
            hostPort_, std::span<const std::uint8_t>(words, std::min(count, kPartingWordsBound)),
            count > kPartingWordsBound);
        if (!said) {
            return true; // the line's bytes, or a close without a word: the reader's to tell
        }
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            refuse(said->failure, said->text);
            return false;
        }
        // Words, and the connection still open: its close is waited for, not the words again.
        events = POLLRDHUP;
    }
}

Result TcpConnection::close() {
    if (fd_ < 0) {
        return {};
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    return closed == 0 ? Result{} : Result{Status::Failed, 0, errno};
}

Result TcpConnection::receive(std::span<std::uint8_t> into) {
    if (fd_ < 0) {
        return {Status::Failed, 0, EBADF};
    }
    if (into.empty()) {
        return {};
    }
    const ssize_t got = ::recv(fd_, into.data(), into.size(), 0);
    if (got > 0) {
        // Acknowledge what came at once rather than after the system's delay (up to 40 ms). A
        // server that does not disable Nagle's algorithm holds a reply back until its previous
        // segment is acknowledged: ser2net answers a purge before a poll's reply, and with the
        // delayed acknowledgement a poll's round trip on loopback went from 3.5 ms to 43 ms. A
        // hint: a system that does not take it only answers slower, so its refusal is ignored.
        const int on = 1;
        static_cast<void>(::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on));
        return {Status::Done, static_cast<std::size_t>(got), 0};
    }
    if (got == 0) {
        return {Status::Lost, 0, 0}; // the server closed its end
    }
    return IsNotNow(errno) ? Result{Status::NotNow, 0, 0} : Refusal(errno);
}

Result TcpConnection::send(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        return {Status::Failed, 0, EBADF};
    }
    if (bytes.empty()) {
        return {};
    }
    // MSG_NOSIGNAL: a server that went away gives EPIPE, never a SIGPIPE that ends the program.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
        return {Status::Done, static_cast<std::size_t>(sent), 0};
    }
    return IsNotNow(errno) ? Result{Status::NotNow, 0, 0} : Refusal(errno);
}

Result TcpConnection::receiveNow(std::size_t bound,
                                 const std::function<void(std::span<const std::uint8_t>)>& take) {
    std::uint8_t piece[4096];
    for (std::size_t taken = 0; taken < bound;) {
        const Result got =
            receive(std::span<std::uint8_t>(piece, std::min(sizeof piece, bound - taken)));
        if (got.status == Status::NotNow) {
            return {};
        }
        if (got.status != Status::Done) {
            return got;
        }
        take(std::span<const std::uint8_t>(piece, got.bytes));
        taken += got.bytes;
    }
    return {};
}

Result TcpConnection::waitSent(int baud) {
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) {
        return {Status::Failed, 0, errno};
    }
    const auto deadline =
        Clock::now() + WireTime(static_cast<std::size_t>(queued), baud) + sentMargin_;
    while (queued > 0) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return {Status::Failed, 0, ETIMEDOUT};
        }
        // No events asked for: only the connection's end wakes this wait before its time.
        pollfd p{fd_, 0, 0};
        const int woken =
            ::poll(&p, 1, PollMilliseconds(std::min<Clock::duration>(left, kSentLook)));
        if (woken < 0) {
            return errno == EINTR ? Result{Status::NotNow, 0, 0} : Result{Status::Failed, 0, errno};
        }
        if (woken > 0 && IsLost(p.revents)) {
            return {Status::Lost, 0, 0};
        }
        if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) {
            return {Status::Failed, 0, errno};
        }
    }
    return {};
}

bool TcpConnection::IsLost(short revents) {
    return (revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0;
}

std::string TcpConnection::lostText() const {
    if (const std::optional<Parting> said = parting()) {
        return said->text;
    }
    return "the connection to " + hostPort_ + " was lost";
}

} // namespace qv::transport
