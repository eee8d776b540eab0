/*
 * Runs getaddrinfo() on a detached thread and passes the result back through a Shared block that
 * the thread and the NameLookup both hold. The thread fills the block under its mutex, sets done,
 * then raises the eventfd; the waiting side calls done(), which copies the result into its own
 * members. Those are read without the lock, so a lookup's result is there only after done() has
 * returned true.
 */
#include "name_lookup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace qv::transport {

// The last holder closes the descriptor, so a thread that finishes late never writes to a number
// already closed or reused.
struct NameLookup::Shared {
    Shared() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Shared() {
        if (fd >= 0) {
            ::close(fd); // an eventfd holds nothing that a failed close could lose
        }
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const int fd;
    std::mutex mutex;
    bool done = false;
    std::vector<SocketAddress> found;
    std::string problem;
};

namespace {

void LookUp(const std::string& host, std::uint16_t port, std::vector<SocketAddress>& found,
            std::string& problem) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (resolved != 0) {
        // EAI_SYSTEM leaves the reason in errno; the other codes have texts of their own.
        problem = resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved);
        return;
    }
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        SocketAddress address;
        std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        address.size = a->ai_addrlen;
        found.push_back(address);
    }
    ::freeaddrinfo(list);
    if (found.empty()) {
        problem = "it has no address to connect to";
    }
}

} // namespace

NameLookup::NameLookup(const std::string& host, std::uint16_t port)
    : shared_(std::make_shared<Shared>()) {
    // No thread will ever signal the descriptor on this path, so a caller learns of the failure
    // from done(), not from a wait.
    if (shared_->fd < 0) {
        problem_ = std::string("cannot wait for its lookup: ") + std::strerror(errno);
        shared_->done = true;
        return;
    }
    // The thread starts with every signal blocked (a new thread takes its creator's mask), so
    // that a Ctrl-C meant for the waiting thread's ppoll is never spent on this one.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        // The host is captured by value, since the thread may outlive the caller's string.
        std::thread([shared = shared_, host, port] {
            std::vector<SocketAddress> found;
            std::string problem;
            LookUp(host, port, found, problem);
            {
                const std::lock_guard lock(shared->mutex);
                shared->found = std::move(found);
                shared->problem = std::move(problem);
                // Set before the eventfd is raised, so whoever it wakes finds the lookup done.
                shared->done = true;
            }
            const std::uint64_t one = 1;
            // An eventfd's counter takes one increment; nothing else can refuse it.
            static_cast<void>(::write(shared->fd, &one, sizeof one));
        }).detach();
    } catch (const std::system_error& error) {
        problem_ = std::string("cannot start its lookup: ") + error.what();
        shared_->done = true;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

NameLookup::~NameLookup() = default;

int NameLookup::fd() const {
    return shared_->fd;
}

bool NameLookup::done() {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->done) {
        return false;
    }
    // Copies only while both members are empty, which keeps a problem the constructor set.
    if (problem_.empty() && addresses_.empty()) {
        addresses_ = shared_->found;
        problem_ = shared_->problem;
    }
    return true;
}

} // namespace qv::transport
