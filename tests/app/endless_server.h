#pragma once

#include "loopback.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace qv::test {

// A serial server on 127.0.0.1 whose line sends without end, as fast as its one client takes
// the bytes: raw (tcp://), or as Telnet data once it has agreed to the COM-PORT-OPTION and
// acknowledged every setting as asked (rfc2217://), so that the client's open succeeds first.
// What it sends is one fixed block over and over, so it holds no more whatever the client does.
// Throws when it cannot be set up.
// It runs on a thread of its own until destruction.
class EndlessServer {
public:
    enum class Kind { Raw, Telnet };

    explicit EndlessServer(Kind kind);
    ~EndlessServer();
    EndlessServer(const EndlessServer&) = delete;
    EndlessServer& operator=(const EndlessServer&) = delete;

    bool ok() const { return listener_.ok(); }
    // tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT, by the kind.
    std::string where() const;

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void acknowledge(telnet_t* telnet, const telnet_event_t& event);
    void run();
    void serve(int client);
    // Sends what waits of the Telnet answers, then the block; false once the client is gone.
    bool sendMore(int client);

    Kind kind_;
    int block_ = -1; // the bytes sent over and over, in a file in memory
    Listener listener_;
    int wake_[2] = {-1, -1};
    std::vector<std::uint8_t> answers_; // Telnet's own bytes, whole, ahead of any line data
    int acknowledged_ = 0;              // framing settings acknowledged so far
    std::size_t blockAt_ = 0;           // where in the block the next send starts
    std::thread thread_;
};

} // namespace qv::test
