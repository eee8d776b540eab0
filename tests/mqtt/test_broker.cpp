#include "test_broker.h"

#include "test_certificates.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kStartBound{10};
constexpr std::chrono::milliseconds kProbeStep{20};

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TestBroker::TestBroker(Options options) : options_(options) {
    std::ostringstream config;
    // Run as root, mosquitto would drop to its own user, which cannot read the test's files.
    config << "user root\n"
           << "listener " << port_.port() << " 127.0.0.1\n"
           << "log_dest file " << dir_.file("broker.log") << "\n"
           << "log_type all\n"
           << "max_queued_messages 0\n";
    if (options_.login) {
        config << "allow_anonymous false\n"
               << "password_file " << dir_.file("passwords") << "\n";
        RunTool({"mosquitto_passwd", "-c", "-b", dir_.file("passwords"), options_.login->first,
                 options_.login->second});
    } else {
        config << "allow_anonymous true\n";
    }
    if (options_.tls != nullptr) {
        config << "cafile " << options_.tls->caCert << "\n"
               << "certfile " << options_.tls->serverCert << "\n"
               << "keyfile " << options_.tls->serverKey << "\n";
    }
    if (options_.persistence) {
        config << "persistence true\n"
               << "persistence_location " << dir_.path() << "/\n"
               << "autosave_interval 0\n";
    }
    dir_.write("mosquitto.conf", config.str());
}

TestBroker::~TestBroker() {
    process_.reset();
}

bool TestBroker::start() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"mosquitto", "-c", dir_.file("mosquitto.conf")},
        dir_.file("broker.err"));
    const auto deadline = Clock::now() + kStartBound;
    while (Clock::now() < deadline) {
        if (!process_->running()) {
            return false;
        }
        // The port held by the test never listens: a connection is taken by the broker alone.
        if (Accepts(port_.port())) {
            return true;
        }
        // Nothing tells when the broker has bound its port: try again shortly, bounded.
        ::poll(nullptr, 0, static_cast<int>(kProbeStep.count()));
    }
    return false;
}

bool TestBroker::stop() {
    return end(SIGTERM);
}

bool TestBroker::crash() {
    return end(SIGKILL);
}

bool TestBroker::end(int sig) {
    if (!process_) {
        return true;
    }
    process_->signal(sig);
    const bool ended = process_->wait(kStartBound) >= 0 || !process_->running();
    process_.reset();
    return ended;
}

std::string TestBroker::log() const {
    std::ifstream file(dir_.file("broker.log"));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace qv::test
