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

constexpr telnet_telopt_t kAgrees[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {transport::rfc2217::kComPortOption, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
constexpr telnet_telopt_t kRefuses[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

bool IsFraming(Command command) {
    return command == Command::SetBaudRate || command == Command::SetDataSize ||
           command == Command::SetParity || command == Command::SetStopSize;
}

} // namespace

ComPortServer::ComPortServer(Answer answer) : answer_(answer) {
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
    const char wake = 0;
    static_cast<void>(::write(wake_[1], &wake, 1));
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void ComPortServer::sendData(const std::vector<std::uint8_t>& bytes) {
    {
        std::lock_guard lock(mutex_);
        toSend_.insert(toSend_.end(), bytes.begin(), bytes.end());
    }
    const char wake = 0;
    static_cast<void>(::write(wake_[1], &wake, 1));
}

bool ComPortServer::await(const std::function<bool(const Seen&)>& done,
                          std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(seen_); });
}

ComPortServer::Seen ComPortServer::seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

void ComPortServer::OnEvent(telnet_t* telnet, telnet_event_t* event, void* self) {
    static_cast<ComPortServer*>(self)->handle(telnet, *event);
}

void ComPortServer::handle(telnet_t* telnet, const telnet_event_t& event) {
    switch (event.type) {
    case TELNET_EV_SEND:
        static_cast<void>(::send(client_, event.data.buffer, event.data.size, MSG_NOSIGNAL));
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
            seen_.settings.push_back(decoded->setting);
        }
        if (answer_ == Answer::NoAnswers || !IsFraming(decoded->setting.command)) {
            break;
        }
        transport::rfc2217::Setting answer = decoded->setting;
        if (answer_ == Answer::OtherRate && answer.command == Command::SetBaudRate) {
            answer.value *= 2;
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
    pollfd waits[2] = {{listener_.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    telnet_t* telnet = nullptr;
    for (;;) {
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
            static_cast<void>(::read(wake_[0], drop, sizeof drop));
            std::vector<std::uint8_t> out;
            {
                std::lock_guard lock(mutex_);
                out.swap(toSend_);
            }
            if (telnet != nullptr && !out.empty()) {
                telnet_send(telnet, reinterpret_cast<const char*>(out.data()), out.size());
            }
        }
        if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        if (client_ < 0) {
            client_ = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            waits[0].fd = client_;
            if (answer_ != Answer::Silent) {
                telnet = telnet_init(answer_ == Answer::Refuses ? kRefuses : kAgrees,
                                     &ComPortServer::OnEvent, 0, this);
            }
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            waits[0].fd = -1; // the client left: nothing more to serve
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            seen_.wire.insert(seen_.wire.end(), buffer, buffer + got);
        }
        if (telnet != nullptr) {
            telnet_recv(telnet, buffer, static_cast<std::size_t>(got));
        }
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
