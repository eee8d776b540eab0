/*
 * Feeds one TCP client an endless run of line bytes from a background thread. The thread accepts a
 * single connection and then loops over poll: what the client sends goes through libtelnet in the
 * Telnet kind, whose callback queues answers and counts acknowledged settings, and each writable
 * turn sends queued answers or else more of the block. The queue, the count and the block position
 * belong to that thread alone, so they need no lock. The destructor reaches the thread only
 * through the wake pipe.
 */
#include "endless_server.h"

#include "com_port_option.h"

#include <cerrno>
#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {
namespace {

using transport::rfc2217::Command;

// What a client's RFC 2217 open asks for: the server takes binary transmission both ways and
// agrees when the client offers the COM-PORT-OPTION.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {transport::rfc2217::kComPortOption, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// The rate, data size, parity and stop size: once all four are acknowledged the client's open
// is done, and the line data starts.
constexpr int kFramingSettings = 4;

// The line's bytes: no 0xFF, so that they are Telnet data as they stand and any cut between two
// sends is a cut between two data bytes. They lie in a file in memory that the system sends
// from without copying them through this process, so that the server outruns any reader.
constexpr std::size_t kBlockSize = 1024 * 1024;
constexpr std::uint8_t kLineByte = 0x55;

// Returns a descriptor the caller must close, or -1; a short write counts as failure, since sends
// rely on the full block being there.
int MakeBlock() {
    const int fd = ::memfd_create("qv-endless-line", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const std::vector<std::uint8_t> block(kBlockSize, kLineByte);
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool IsFraming(Command command) {
    return command == Command::SetBaudRate || command == Command::SetDataSize ||
           command == Command::SetParity || command == Command::SetStopSize;
}

} // namespace

// The thread starts last because it uses the listener, the pipe and the block at once.
EndlessServer::EndlessServer(Kind kind) : kind_(kind), block_(MakeBlock()) {
    if (block_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("the endless server cannot be set up");
    }
    thread_ = std::thread([this] { run(); });
}

// The join must come before the closes, as the thread may still be polling or sending from these
// descriptors.
EndlessServer::~EndlessServer() {
    const char wake = 0;
    static_cast<void>(::write(wake_[1], &wake, 1));
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(block_);
}

std::string EndlessServer::where() const {
    return (kind_ == Kind::Raw ? "tcp://" : "rfc2217://") + listener_.hostPort();
}

void EndlessServer::OnEvent(telnet_t* telnet, telnet_event_t* event, void* self) {
    static_cast<EndlessServer*>(self)->acknowledge(telnet, *event);
}

void EndlessServer::acknowledge(telnet_t* telnet, const telnet_event_t& event) {
    // libtelnet hands over outgoing bytes here instead of writing to the socket itself.
    if (event.type == TELNET_EV_SEND) {
        answers_.insert(answers_.end(), event.data.buffer, event.data.buffer + event.data.size);
        return;
    }
    if (event.type != TELNET_EV_SUBNEGOTIATION ||
        event.sub.telopt != transport::rfc2217::kComPortOption) {
        return;
    }
    const auto decoded = transport::rfc2217::Decode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(event.sub.buffer), event.sub.size));
    if (!decoded || decoded->fromServer || !IsFraming(decoded->setting.command)) {
        return;
    }
    const std::vector<std::uint8_t> payload = transport::rfc2217::Encode(decoded->setting, true);
    // This calls back into this method with send events before it returns, so the answer is queued
    // by the time the count rises and line data can never overtake it.
    telnet_subnegotiation(telnet, transport::rfc2217::kComPortOption,
                          reinterpret_cast<const char*>(payload.data()), payload.size());
    ++acknowledged_;
}

void EndlessServer::run() {
    pollfd waits[2] = {{listener_.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(waits, 2, -1) >= 0 || errno == EINTR) {
        if (waits[1].revents != 0) {
            return;
        }
        if (waits[0].revents & POLLIN) {
            // Non-blocking matters for sendfile, which takes no flag for it: a full socket must
            // not keep the thread from seeing the wake pipe.
            const int client =
                ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) {
                serve(client);
                ::close(client);
                return;
            }
        }
    }
}

void EndlessServer::serve(int client) {
    telnet_t* telnet =
        kind_ == Kind::Telnet ? telnet_init(kOptions, &EndlessServer::OnEvent, 0, this) : nullptr;
    for (;;) {
        const bool streaming = kind_ == Kind::Raw || acknowledged_ >= kFramingSettings;
        // Asking for POLLOUT with nothing to send would make poll return at once, over and over.
        const short out = streaming || !answers_.empty() ? POLLOUT : 0;
        pollfd waits[2] = {{client, static_cast<short>(POLLIN | out), 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (waits[1].revents != 0) {
            break;
        }
        // Hang-ups and errors also lead to recv, which then reports the end and breaks the loop.
        if (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                break; // the client left
            }
            if (got > 0 && telnet != nullptr) {
                telnet_recv(telnet, buffer, static_cast<std::size_t>(got));
            }
        }
        if ((waits[0].revents & POLLOUT) && !sendMore(client)) {
            break;
        }
    }
    if (telnet != nullptr) {
        telnet_free(telnet);
    }
}

bool EndlessServer::sendMore(int client) {
    if (!answers_.empty()) {
        const ssize_t sent =
            ::send(client, answers_.data(), answers_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        // A partial send keeps its tail in front: if 10 of 14 bytes go, the other 4 go next,
        // before any line data.
        answers_.erase(answers_.begin(), answers_.begin() + sent);
        return true;
    }
    off_t at = static_cast<off_t>(blockAt_);
    const ssize_t sent = ::sendfile(client, block_, &at, kBlockSize - blockAt_);
    if (sent < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    // sendfile has moved the offset by what it sent. From 1048000 it is asked for 576 bytes; if
    // all go, 1048576 wraps to 0, so the next request is never for zero bytes.
    blockAt_ = static_cast<std::size_t>(at) % kBlockSize;
    return true;
}

} // namespace qv::test
