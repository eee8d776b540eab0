#pragma once

#include "socket_address.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::transport {

// The addresses a server's name stands for, looked up on a thread of its own, so that the open
// waits for them with ppoll, under its own deadline and signal mask, and may walk away:
// getaddrinfo() has no bound of its own (a name server that never answers holds it for the
// resolver's tries and time-outs, 10 s and more) and no signal ends it. The thread owns what it
// finds: a lookup given up on (at the deadline, on a stop) finishes alone and frees it, and the
// descriptor it reports on lives as long as either side needs it. The thread takes no signals,
// so that each reaches the thread that waits for it.
class NameLookup {
public:
    // Starts the lookup of `host`'s stream addresses for `port`.
    NameLookup(const std::string& host, std::uint16_t port);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Readable once the lookup is done.
    int fd() const;
    // Whether it is done; then addresses() holds what it found, in the resolver's order, or
    // problem() why it found nothing ("Name or service not known").
    bool done();
    const std::vector<SocketAddress>& addresses() const { return addresses_; }
    const std::string& problem() const { return problem_; }

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::vector<SocketAddress> addresses_;
    std::string problem_;
};

} // namespace qv::transport
