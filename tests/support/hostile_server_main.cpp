// qv-hostile-server: a serial server that misbehaves on purpose, for the tests of the programs
// that reach a line over the network. It listens on a loopback address at a port of the
// system's choosing and prints "port N" first; then one line for each thing a test may wait on
// ("accepted", "request", "burst-sent", "query", "flooded"). Each connection is served on a thread
// of its own by the attack its number picks. It runs until it is killed.
//
//   qv-hostile-server --listen ADDRESS --attack NAME [--attack NAME ...]
//                     [--blackhole ADDRESS ...] [--silent-dns ADDRESS]

#include "com_port_option.h"
#include "crc16.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <libtelnet.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <span>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace rfc2217 = qv::transport::rfc2217;

// What a burst sends: 100 MB (100 * 1024 * 1024 bytes).
constexpr std::size_t kBurstBytes = 100U * 1024U * 1024U;
// libtelnet buffers a subnegotiation's first 16 KB (16 * 1024 bytes), drops the byte that does
// not fit and goes on as if the rest were data: the oversized one fills the buffer and one byte
// more, so that what follows (the reply) lands where a client that takes it as data finds it
// whole (16 * 1024 + 1 = 16385 bytes before the reply).
constexpr std::size_t kOversizedSub = 16U * 1024U + 1U;

// How much of an attack goes out after a client's first request before the server says the
// client is swamped, reading the attack (1 MB: far more than any reply and its slack).
constexpr std::size_t kFlooded = 1024U * 1024U;

std::mutex reportMutex;

// One line on standard output, whole, for the test that waits on it.
void Report(const std::string& what) {
    std::lock_guard lock(reportMutex);
    const std::string line = what + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::_Exit(1); // the test has gone: nothing left to serve
    }
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "qv-hostile-server: %s: %s\n", why.c_str(), std::strerror(errno));
    std::_Exit(2);
}

enum class Attack {
    Sensor,
    Stream,
    Burst,
    Silent,
    TelnetStream,
    TelnetBurst,
    NotifyStorm,
    DoubledFf,
    OversizedSub
};

bool ParseAttack(const std::string& name, Attack& attack) {
    static const std::pair<const char*, Attack> kNames[] = {
        {"sensor", Attack::Sensor},
        {"stream", Attack::Stream},
        {"burst", Attack::Burst},
        {"silent", Attack::Silent},
        {"telnet-stream", Attack::TelnetStream},
        {"telnet-burst", Attack::TelnetBurst},
        {"notify-storm", Attack::NotifyStorm},
        {"doubled-ff", Attack::DoubledFf},
        {"oversized-sub", Attack::OversizedSub},
    };
    for (const auto& [text, value] : kNames) {
        if (name == text) {
            attack = value;
            return true;
        }
    }
    return false;
}

bool SpeaksTelnet(Attack attack) {
    return attack == Attack::TelnetStream || attack == Attack::TelnetBurst ||
           attack == Attack::NotifyStorm || attack == Attack::DoubledFf ||
           attack == Attack::OversizedSub;
}

sockaddr_in LoopbackAddress(const std::string& address, std::uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        (ntohl(where.sin_addr.s_addr) >> 24) != 127) {
        errno = EINVAL;
        Fail("not a loopback address: " + address);
    }
    return where;
}

// What a flooding attack sends, as it goes on the wire, built once: a block the connection sends
// from again and again, so that the server outpaces any client (a copy a send would be slower
// than the client's reads). `unit` is the size of its pieces (a whole Telnet command): other
// bytes (the answers to the client's settings) go out only between two pieces.
struct Flood {
    Bytes block;
    std::size_t unit = 1;
};

// A chargen service's text: lines of 72 printable characters and CR LF, each line starting one
// character further along; it repeats after 95 lines (95 * 74 = 7030 bytes). No 0xFF, so the
// bytes are the same raw and as Telnet data.
const Flood& ChargenFlood() {
    static const Flood flood = [] {
        Flood made;
        for (int copy = 0; copy < 150; ++copy) { // 150 * 7030 = 1054500 bytes
            for (int line = 0; line < 95; ++line) {
                for (int column = 0; column < 72; ++column) {
                    made.block.push_back(static_cast<std::uint8_t>(' ' + (line + column) % 95));
                }
                made.block.push_back('\r');
                made.block.push_back('\n');
            }
        }
        return made;
    }();
    return flood;
}

// The data byte 0xFF, doubled on the wire (IAC IAC): 1 MB of it.
const Flood& DoubledFfFlood() {
    static const Flood flood{Bytes(1024U * 1024U, 0xFF), 2};
    return flood;
}

// NOTIFY-LINESTATE and NOTIFY-MODEMSTATE, one after the other, as libtelnet encodes them: IAC SB
// COM-PORT-OPTION command value IAC SE, 7 bytes each; 75000 pairs (1050000 bytes).
const Flood& NotifyFlood() {
    static const Flood flood = [] {
        Flood made;
        made.unit = 14;
        const auto command = [](rfc2217::Command c) {
            return static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) + rfc2217::kServerOffset);
        };
        for (int i = 0; i < 75000; ++i) {
            const std::uint8_t modem = i % 2 == 0 ? 0xB0 : 0x30;
            const std::uint8_t pair[] = {TELNET_IAC,
                                         TELNET_SB,
                                         rfc2217::kComPortOption,
                                         command(rfc2217::Command::NotifyLineState),
                                         0x60,
                                         TELNET_IAC,
                                         TELNET_SE,
                                         TELNET_IAC,
                                         TELNET_SB,
                                         rfc2217::kComPortOption,
                                         command(rfc2217::Command::NotifyModemState),
                                         modem,
                                         TELNET_IAC,
                                         TELNET_SE};
            made.block.insert(made.block.end(), std::begin(pair), std::end(pair));
        }
        return made;
    }();
    return flood;
}

// A reply to a read of holding registers (function 3), for the well-behaved sensor and for the
// reply hidden in an oversized subnegotiation; empty for anything else.
Bytes ReplyTo(Bytes& received) {
    for (std::size_t at = 0; at + 8 <= received.size(); ++at) {
        const std::span<const std::uint8_t> frame(received.data() + at, 8);
        const std::uint16_t crc = qv::Crc16Register(frame.first(6));
        if (frame[1] != 0x03 || frame[6] != (crc & 0xFF) || frame[7] != (crc >> 8)) {
            continue;
        }
        const std::uint8_t count = frame[5] > 0 && frame[5] <= 8 ? frame[5] : 1;
        Bytes reply = {frame[0], 0x03, static_cast<std::uint8_t>(2 * count)};
        for (std::uint8_t i = 0; i < count; ++i) {
            reply.push_back(0x00);
            reply.push_back(static_cast<std::uint8_t>(40 + i));
        }
        const std::uint16_t replyCrc = qv::Crc16Register(reply);
        reply.push_back(static_cast<std::uint8_t>(replyCrc & 0xFF));
        reply.push_back(static_cast<std::uint8_t>(replyCrc >> 8));
        received.clear();
        return reply;
    }
    if (received.size() > 256) {
        received.clear(); // noise: what follows starts afresh
    }
    return {};
}

// One connection and its attack. The socket is non-blocking; what is to go out besides the flood
// (Telnet's answers, a reply) waits in `ready_`.
class Connection {
public:
    Connection(int fd, Attack attack) : fd_(fd), attack_(attack) {}

    void serve() {
        static constexpr telnet_telopt_t kAgrees[] = {
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
            {rfc2217::kComPortOption, TELNET_WONT, TELNET_DO},
            {-1, 0, 0},
        };
        if (SpeaksTelnet(attack_)) {
            telnet_ = telnet_init(kAgrees, &Connection::OnEvent, 0, this);
        }
        flood_ = FloodOf(attack_);
        attacking_ = attack_ == Attack::Stream || attack_ == Attack::Burst;
        for (;;) {
            const bool more = !ready_.empty() || (attacking_ && flood_ != nullptr && !burstDone());
            pollfd wait{fd_, static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0};
            if (::poll(&wait, 1, -1) < 0) {
                continue;
            }
            if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) && !receive()) {
                break;
            }
            if ((wait.revents & POLLOUT) && !sendMore()) {
                break;
            }
        }
        if (telnet_ != nullptr) {
            telnet_free(telnet_);
        }
        static_cast<void>(::close(fd_)); // the connection is over, whatever its close says
    }

private:
    static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
        static_cast<Connection*>(self)->handle(*event);
    }

    void handle(const telnet_event_t& event) {
        switch (event.type) {
        case TELNET_EV_SEND:
            ready_.insert(ready_.end(), event.data.buffer, event.data.buffer + event.data.size);
            break;
        case TELNET_EV_DATA:
            requested(Bytes(event.data.buffer, event.data.buffer + event.data.size));
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (event.sub.telopt == rfc2217::kComPortOption) {
                settingAsked(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(event.sub.buffer), event.sub.size));
            }
            break;
        default:
            break;
        }
    }

    // Every setting is acknowledged as asked, so that the open succeeds; the attack starts once
    // the line's framing is set.
    void settingAsked(std::span<const std::uint8_t> payload) {
        const auto decoded = rfc2217::Decode(payload);
        if (!decoded || decoded->fromServer) {
            return;
        }
        const Bytes answer = rfc2217::Encode(decoded->setting, true);
        telnet_subnegotiation(telnet_, rfc2217::kComPortOption,
                              reinterpret_cast<const char*>(answer.data()), answer.size());
        if (decoded->setting.command == rfc2217::Command::SetStopSize &&
            attack_ != Attack::OversizedSub) {
            attacking_ = true;
        }
    }

    void requested(const Bytes& bytes) {
        if (!reportedRequest_) {
            reportedRequest_ = true;
            Report("request");
        }
        if (attack_ != Attack::Sensor && attack_ != Attack::OversizedSub) {
            return;
        }
        received_.insert(received_.end(), bytes.begin(), bytes.end());
        const Bytes reply = ReplyTo(received_);
        if (reply.empty()) {
            return;
        }
        if (attack_ == Attack::Sensor) {
            ready_.insert(ready_.end(), reply.begin(), reply.end());
            return;
        }
        // NOTIFY-LINESTATE with a payload past libtelnet's buffer and the reply at its end, where
        // a client that takes the overflow as line data finds it.
        Bytes payload(kOversizedSub, 0x00);
        payload[0] =
            static_cast<std::uint8_t>(rfc2217::Command::NotifyLineState) + rfc2217::kServerOffset;
        payload.insert(payload.end(), reply.begin(), reply.end());
        telnet_subnegotiation(telnet_, rfc2217::kComPortOption,
                              reinterpret_cast<const char*>(payload.data()), payload.size());
    }

    static const Flood* FloodOf(Attack attack) {
        switch (attack) {
        case Attack::Stream:
        case Attack::Burst:
        case Attack::TelnetStream:
        case Attack::TelnetBurst:
            return &ChargenFlood();
        case Attack::DoubledFf:
            return &DoubledFfFlood();
        case Attack::NotifyStorm:
            return &NotifyFlood();
        default:
            return nullptr;
        }
    }

    bool burstDone() const {
        return (attack_ == Attack::Burst || attack_ == Attack::TelnetBurst) && sent_ >= kBurstBytes;
    }

    bool receive() {
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (got < 0 || attack_ == Attack::Silent) {
            return true;
        }
        if (telnet_ != nullptr) {
            telnet_recv(telnet_, buffer, static_cast<std::size_t>(got));
        } else {
            requested(Bytes(buffer, buffer + got));
        }
        return true;
    }

    // What is ready goes first (between two pieces of a flood); then the flood, from where it
    // stands in its block.
    bool sendMore() {
        const bool between = flood_ == nullptr || floodAt_ % flood_->unit == 0;
        const bool flooding = attacking_ && flood_ != nullptr && !burstDone();
        if (!ready_.empty() && (between || !flooding)) {
            const ssize_t gone = ::send(fd_, ready_.data(), ready_.size(), MSG_NOSIGNAL);
            if (gone < 0) {
                return errno == EAGAIN || errno == EINTR;
            }
            ready_.erase(ready_.begin(), ready_.begin() + gone);
            counted(static_cast<std::size_t>(gone));
            return true;
        }
        if (!flooding) {
            return true;
        }
        std::size_t length = flood_->block.size() - floodAt_;
        if (attack_ == Attack::Burst || attack_ == Attack::TelnetBurst) {
            length = std::min(length, kBurstBytes - sent_);
        }
        const ssize_t gone = ::send(fd_, flood_->block.data() + floodAt_, length, MSG_NOSIGNAL);
        if (gone < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        floodAt_ = (floodAt_ + static_cast<std::size_t>(gone)) % flood_->block.size();
        sent_ += static_cast<std::size_t>(gone);
        counted(static_cast<std::size_t>(gone));
        if (burstDone() && !reportedBurst_) {
            reportedBurst_ = true;
            Report("burst-sent");
        }
        return true;
    }

    void counted(std::size_t gone) {
        if (reportedRequest_ && !reportedFlood_) {
            sentSinceRequest_ += gone;
            if (sentSinceRequest_ >= kFlooded) {
                reportedFlood_ = true;
                Report("flooded");
            }
        }
    }

    int fd_;
    Attack attack_;
    telnet_t* telnet_ = nullptr;
    bool attacking_ = false;
    bool reportedRequest_ = false;
    bool reportedBurst_ = false;
    bool reportedFlood_ = false;
    std::size_t sentSinceRequest_ = 0;
    const Flood* flood_ = nullptr;
    std::size_t floodAt_ = 0;
    std::size_t sent_ = 0;
    Bytes ready_;
    Bytes received_;
};

int Listen(const sockaddr_in& where, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd, backlog) != 0) {
        Fail("cannot listen");
    }
    return fd;
}

// A listener whose backlog is full: listen(fd, 0) takes one connection, which is never
// accepted, and the SYNs after it are dropped. Both descriptors stay open until the end.
void Blackhole(const std::string& address, std::uint16_t port) {
    const sockaddr_in where = LoopbackAddress(address, port);
    Listen(where, 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0 ||
        ::connect(filler, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        Fail("cannot fill the backlog of " + address);
    }
}

// A name server that reads every query and answers none.
void SilentNameServer(const std::string& address) {
    const sockaddr_in where = LoopbackAddress(address, 53);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        Fail("cannot listen for queries on " + address);
    }
    std::thread([fd] {
        char query[1500];
        for (;;) {
            if (::recv(fd, query, sizeof query, 0) > 0) {
                Report("query");
            }
        }
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    std::vector<Attack> attacks;
    std::vector<std::string> blackholes;
    std::string silentDns;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        Attack attack{};
        if (option == "--listen") {
            address = value;
        } else if (option == "--attack" && ParseAttack(value, attack)) {
            attacks.push_back(attack);
        } else if (option == "--blackhole") {
            blackholes.push_back(value);
        } else if (option == "--silent-dns") {
            silentDns = value;
        } else {
            std::fprintf(stderr, "qv-hostile-server: bad option %s %s\n", option.c_str(),
                         value.c_str());
            return 2;
        }
    }
    if (attacks.empty()) {
        attacks.push_back(Attack::Stream);
    }
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = Listen(LoopbackAddress(address, 0), 16);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        Fail("getsockname");
    }
    const std::uint16_t port = ntohs(bound.sin_port);
    for (const std::string& blackhole : blackholes) {
        Blackhole(blackhole, port);
    }
    if (!silentDns.empty()) {
        SilentNameServer(silentDns);
    }
    Report("port " + std::to_string(port));

    for (std::size_t n = 0;; ++n) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            continue;
        }
        Report("accepted");
        const Attack attack = attacks[std::min(n, attacks.size() - 1)];
        std::thread([client, attack] { Connection(client, attack).serve(); }).detach();
    }
}
