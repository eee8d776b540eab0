#pragma once

#include "child_process.h"
#include "loopback.h"

#include <memory>
#include <optional>
#include <string>

namespace qv::test {

struct TlsFiles;

// A mosquitto broker of the test's own, listening on 127.0.0.1 only, with a configuration written
// for it. Stopped with the test in every path. Its port is held by the test for the broker's
// whole life, restarts included (mosquitto 2.0 cannot be told to take port 0 over TCP: it reads
// port 0 as a Unix socket), so that the system gives the port to no test run beside it, neither
// while the broker starts nor while it is down.
class TestBroker {
public:
    struct Options {
        std::optional<std::pair<std::string, std::string>> login; // user, password: no anonymous
        const TlsFiles* tls = nullptr;                            // set: a TLS listener
        bool persistence = false; // keeps sessions across a restart, for the test's subscriber
    };

    // A broker that keeps the listener's session over a restart, so that the listener misses
    // nothing sent before it is back.
    static Options Persistent() {
        Options options;
        options.persistence = true;
        return options;
    }

    explicit TestBroker(Options options);
    TestBroker() : TestBroker(Options{}) {}
    ~TestBroker();

    // Starts the broker and waits until it takes connections; false when it did not.
    bool start();
    // Stops it with SIGTERM (a clean shutdown that saves any persistence) and waits for its end.
    bool stop();
    // Kills it with SIGKILL, as a crash or a power cut would: its connections end without a word,
    // a TLS connection without its close_notify.
    bool crash();

    int port() const { return port_.port(); }
    std::string log() const;
    const TempDir& dir() const { return dir_; }

private:
    bool end(int sig);

    Options options_;
    TempDir dir_;
    ReservedPort port_{ReservedPort::Sharing::Server};
    std::unique_ptr<ChildProcess> process_;
};

} // namespace qv::test
