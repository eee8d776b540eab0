/*
 * Plays a Telnet server with the RFC 2217 option for one client, on a thread of its own, and
 * misbehaves as the chosen Answer says. The test's calls leave their requests in fields under
 * mutex_ and write to a pipe, which wakes the poll in run(). That thread takes the requests over,
 * feeds received bytes to libtelnet, whose events come back through handle(), and sends whatever
 * has gathered in out_. What the client sent is recorded in seen_, and changed_ wakes the tests
 * waiting for it.
 */
#include "com_port_server.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {
namespace {

using transport::rfc2217::Command;

// Each row gives an option, whether this side will use it, and whether the client is asked to. The
// COM port option is the client's to offer, hence WONT here and DO there. The row with -1 ends the
// table.
constexpr telnet_telopt_t kAgrees[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {transport::rfc2217::kComPortOption, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
// Without a row for the COM port option, libtelnet answers the client's offer of it with DONT.
constexpr telnet_telopt_t kRefuses[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// A receive buffer as small as the system allows (it doubles the value and keeps a floor).
constexpr int kSmallReceiveBuffer = 1024;

// Only these commands are answered; a purge, for example, is recorded and gets no reply.
bool IsFraming(Command command) {
    return command == Command::SetBaudRate || command == Command::SetDataSize ||
           command == Command::SetParity || command == Command::SetStopSize;
}

} // namespace

ComPortServer::ComPortServer(Answer answer) : answer_(answer) {
    // The pipe must exist before the thread starts, since run() polls it. It is non-blocking so
    // that wake() cannot stall a test when the pipe is full; the bytes already in it do the
    // waking.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    thread_ = std::thread([this] { run(); });
}

ComPortServer::~ComPortServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
    // The pipe is closed only after the join, because the thread polls it until it ends.
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void ComPortServer::wake() {
    const char wake = 0;
    static_cast<void>(::write(wake_[1], &wake, 1));
}

// With a Telnet session these bytes are data and get escaped, so 0xFF goes out doubled. sendWire
// puts its bytes on the connection untouched, which lets a test write Telnet commands itself.
void ComPortServer::sendData(const std::vector<std::uint8_t>& bytes) {
    {
        std::lock_guard lock(mutex_);
        toSend_.insert(toSend_.end(), bytes.begin(), bytes.end());
    }
    wake();
}

void ComPortServer::sendWire(const std::vector<std::uint8_t>& wire) {
    {
        std::lock_guard lock(mutex_);
        wireOut_.insert(wireOut_.end(), wire.begin(), wire.end());
    }
    wake();
}

// Sends copies of `wire` one after another until the connection ends; an empty `wire` stops it
// after the current copy.
void ComPortServer::flood(const std::vector<std::uint8_t>& wire) {
    {
        std::lock_guard lock(mutex_);
        floodUnit_ = wire;
    }
    wake();
}

void ComPortServer::cut() {
    {
        std::lock_guard lock(mutex_);
        cut_ = true;
    }
    wake();
}

// The client's bytes then stay in the socket's buffer, and once that is full its sends stall.
void ComPortServer::stopReading() {
    {
        std::lock_guard lock(mutex_);
        reading_ = false;
    }
    wake();
}

// Call this before the client connects, as a connection already made keeps its size.
void ComPortServer::useSmallReceiveBuffer() {
    // Accepted sockets take the listener's buffer size.
    if (::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVBUF, &kSmallReceiveBuffer,
                     sizeof kSmallReceiveBuffer) != 0) {
        throw std::runtime_error("SO_RCVBUF refused");
    }
}

// `done` runs with mutex_ held, so it must not call this server's methods that lock it, such as
// seen().
bool ComPortServer::await(const std::function<bool(const Seen&)>& done,
                          std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(seen_); });
}

ComPortServer::Seen ComPortServer::seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

// Counts bytes the socket accepted, negotiation included, not bytes the client has read.
bool ComPortServer::awaitSent(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return sentCount_ >= count; });
}

std::size_t ComPortServer::sentCount() {
    std::lock_guard lock(mutex_);
    return sentCount_;
}

void ComPortServer::OnEvent(telnet_t* telnet, telnet_event_t* event, void* self) {
    static_cast<ComPortServer*>(self)->handle(telnet, *event);
}

// Runs on the serving thread, inside telnet_recv and telnet_send. It locks mutex_ itself, so run()
// must not hold the lock when it calls them.
void ComPortServer::handle(telnet_t* telnet, const telnet_event_t& event) {
    switch (event.type) {
    case TELNET_EV_SEND:
        // libtelnet leaves the sending to its user: the bytes wait here until poll finds room in
        // the socket.
        out_.insert(out_.end(), event.data.buffer, event.data.buffer + event.data.size);
        break;
    case TELNET_EV_DATA: {
        std::lock_guard lock(mutex_);
        seen_.data.insert(seen_.data.end(), event.data.buffer, event.data.buffer + event.data.size);
        break;
    }
    case TELNET_EV_SUBNEGOTIATION: {
        if (event.sub.telopt != transport::rfc2217::kComPortOption) {
            break;
        }
        const auto decoded = transport::rfc2217::Decode(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(event.sub.buffer), event.sub.size));
        if (!decoded || decoded->fromServer) {
            break;
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the answer is decided, so a test sees what was asked even of a
            // server that gives no answers.
            seen_.settings.push_back(decoded->setting);
        }
        if (answer_ == Answer::NoAnswers || !IsFraming(decoded->setting.command)) {
            break;
        }
        transport::rfc2217::Setting answer = decoded->setting;
        if (answer_ == Answer::OtherRate && answer.command == Command::SetBaudRate) {
            // A client that asks for 9600 is told 19200; the other settings are confirmed as
            // asked.
            answer.value *= 2;
        }
        if (answer_ == Answer::LagsBehind) {
            // Each command is answered with the value asked before, where 0 stands for none yet.
            // Rates asked as 9600, 19200, 4800 are answered 9600, 9600, 19200. The IsFraming check
            // above limits the index to the four framing commands.
            std::uint32_t& last = lastAsked_[static_cast<std::size_t>(answer.command)];
            answer.value = last == 0 ? answer.value : last;
            last = decoded->setting.value;
        }
        const std::vector<std::uint8_t> payload = transport::rfc2217::Encode(answer, true);
        telnet_subnegotiation(telnet, transport::rfc2217::kComPortOption,
                              reinterpret_cast<const char*>(payload.data()), payload.size());
        break;
    }
    default:
        break;
    }
}

void ComPortServer::run() {
    // The first slot is the listener until a client is accepted, then that client, then -1, which
    // poll ignores. So one client is served in the server's life.
    pollfd waits[2] = {{listener_.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    telnet_t* telnet = nullptr;
    bool reading = true;
    std::vector<std::uint8_t> floodUnit;
    for (;;) {
        if (client_ >= 0) {
            // The flood's next copy joins only once the last one left whole.
            if (out_.empty() && !floodUnit.empty()) {
                out_ = floodUnit;
            }
            // POLLOUT is asked for only while output waits; an idle socket nearly always has room,
            // and the loop would spin.
            waits[0].events =
                static_cast<short>((reading ? POLLIN : 0) | (out_.empty() ? 0 : POLLOUT));
        }
        if (::poll(waits, 2, -1) < 0) {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            if (stop_) {
                break;
            }
        }
        if (waits[1].revents & POLLIN) {
            char drop[64];
            // The pipe is emptied before the requests are taken. One posted after the taking
            // leaves a new byte, so the next poll returns for it.
            static_cast<void>(::read(wake_[0], drop, sizeof drop));
            std::vector<std::uint8_t> data;
            std::vector<std::uint8_t> wire;
            bool cut = false;
            {
                std::lock_guard lock(mutex_);
                data.swap(toSend_);
                wire.swap(wireOut_);
                cut = cut_;
                reading = reading_;
                floodUnit = floodUnit_;
            }
            // Wire bytes and data posted before the same wake go out in this order, whichever was
            // posted first.
            out_.insert(out_.end(), wire.begin(), wire.end());
            if (telnet != nullptr && !data.empty()) {
                telnet_send(telnet, reinterpret_cast<const char*>(data.data()), data.size());
            } else if (!data.empty()) {
                out_.insert(out_.end(), data.begin(), data.end());
            }
            if (cut && client_ >= 0) {
                // Lingering for zero seconds makes close reset the connection, so the client sees
                // an error, not an orderly end.
                const linger abort{1, 0};
                static_cast<void>(
                    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
                ::close(client_);
                client_ = -1;
                waits[0].fd = -1;
                floodUnit.clear();
                out_.clear();
                outAt_ = 0;
            }
        }
        if (client_ < 0) {
            if (waits[0].fd >= 0 && (waits[0].revents & POLLIN)) {
                client_ = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                waits[0].fd = client_;
                // A silent server has no Telnet session: what comes in is recorded as wire bytes
                // and nothing is negotiated.
                if (answer_ != Answer::Silent) {
                    telnet = telnet_init(answer_ == Answer::Refuses ? kRefuses : kAgrees,
                                         &ComPortServer::OnEvent, 0, this);
                }
            }
            // After an accept, revents still speaks of the listener, so the client waits for the
            // next poll.
            continue;
        }
        if ((waits[0].revents & POLLOUT) && !out_.empty()) {
            // As much as the socket takes, without waiting: a flood fills the connection as
            // fast as the client empties it.
            ssize_t sent = 0;
            // A full socket ends the loop with EAGAIN, and outAt_ marks where to go on.
            // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would
            // end the test program.
            while (outAt_ < out_.size() &&
                   (sent = ::send(client_, out_.data() + outAt_, out_.size() - outAt_,
                                  MSG_NOSIGNAL)) > 0) {
                outAt_ += static_cast<std::size_t>(sent);
                {
                    std::lock_guard lock(mutex_);
                    sentCount_ += static_cast<std::size_t>(sent);
                }
                changed_.notify_all();
            }
            if (outAt_ == out_.size()) {
                out_.clear();
                outAt_ = 0;
            }
            // The connection is gone: the output is dropped so that POLLOUT is not asked for
            // again.
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                out_.clear();
                outAt_ = 0;
                floodUnit.clear();
            }
        }
        // A hang-up or error also leads to recv, whose result tells that the client is gone.
        if (!reading || !(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            waits[0].fd = -1; // the client left: nothing more to serve
            out_.clear();
            outAt_ = 0;
            floodUnit.clear();
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // Taken before libtelnet sees it, so `wire` keeps the negotiation and escapes that
            // `data` lacks.
            seen_.wire.insert(seen_.wire.end(), buffer, buffer + got);
        }
        if (telnet != nullptr) {
            telnet_recv(telnet, buffer, static_cast<std::size_t>(got));
        }
        // Notified after telnet_recv, so a waiting test finds the settings and data of these bytes
        // already recorded.
        changed_.notify_all();
    }
    if (telnet != nullptr) {
        telnet_free(telnet);
    }
    if (client_ >= 0) {
        ::close(client_);
    }
}

} // namespace qv::test
