#pragma once

#include "child_process.h"

#include <memory>
#include <optional>
#include <string>

namespace qv::test {

struct TlsFiles;

// A mosquitto broker of the test's own, listening on 127.0.0.1 only, on a free port, with a
// configuration written for it. Stopped with the test in every path.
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

    int port() const { return port_; }
    std::string log() const;
    const TempDir& dir() const { return dir_; }

private:
    bool end(int sig);

    Options options_;
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// A port nothing listens on at the moment of the call.
int FreePort();

} // namespace qv::test
