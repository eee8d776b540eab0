#pragma once

#include "com_port_option.h"
#include "loopback.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace qv::test {

// A serial server that speaks Telnet with the COM-PORT-OPTION (libtelnet's server side), run on
// a thread of its own on 127.0.0.1, for one client. It keeps what it saw: the raw bytes on the
// wire, the line's bytes (decoded) and the settings asked for; and it answers the settings as
// the test chose. It can also misbehave as the test says: send wire bytes of the test's own
// (commands, broken ones), send a piece over and over without end, stop reading, cut the
// connection. Silent makes it a plain TCP server that sends only what the test gives.
class ComPortServer {
public:
    enum class Answer {
        AsAsked,    // agrees to the option and acknowledges every setting as asked
        OtherRate,  // acknowledges every rate as twice what was asked
        NoAnswers,  // agrees to the option, never acknowledges a setting
        Silent,     // accepts the connection and never says a word (no Telnet at all)
        Refuses,    // refuses the option (DONT COM-PORT-OPTION)
        LagsBehind, // acknowledges each setting with the value asked the time before (the first
                    // as asked): an open goes well, a change of format is answered wrongly
    };

    explicit ComPortServer(Answer answer = Answer::AsAsked);
    ~ComPortServer();
    ComPortServer(const ComPortServer&) = delete;
    ComPortServer& operator=(const ComPortServer&) = delete;

    std::string where() const { return "rfc2217://" + listener_.hostPort(); }
    std::string hostPort() const { return listener_.hostPort(); }

    // Sends bytes of the line to the client, as Telnet data.
    void sendData(const std::vector<std::uint8_t>& bytes);
    // Sends bytes to the client as they are, on the wire.
    void sendWire(const std::vector<std::uint8_t>& wire);
    // From now on sends `wire` to the client over and over, as fast as it takes it, until cut().
    // Each copy leaves whole: the server's answers go between copies, never inside one.
    void flood(const std::vector<std::uint8_t>& wire);
    // Resets the connection (and ends a flood).
    void cut();
    // Stops reading what the client sends: its bytes pile up in the sockets.
    void stopReading();
    // Makes the sockets the server accepts from now on receive into a small buffer.
    void useSmallReceiveBuffer();

    // Waits until what was seen satisfies `done`, at most `bound`; false at the bound.
    struct Seen {
        std::vector<std::uint8_t> wire;                    // every byte the client sent, as sent
        std::vector<std::uint8_t> data;                    // the line's bytes among them
        std::vector<transport::rfc2217::Setting> settings; // the client's settings, in order
    };
    bool await(const std::function<bool(const Seen&)>& done, std::chrono::milliseconds bound);
    Seen seen();
    // The bytes sent to the client so far, and a wait (at most `bound`) until at least `count`
    // have been: on loopback they are then in the client's socket.
    std::size_t sentCount();
    bool awaitSent(std::size_t count, std::chrono::milliseconds bound);

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(telnet_t* telnet, const telnet_event_t& event);
    void run();
    void wake();

    Answer answer_;
    Listener listener_;
    int wake_[2] = {-1, -1};
    int client_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    Seen seen_;
    std::vector<std::uint8_t> toSend_;  // the line's bytes the test gave
    std::vector<std::uint8_t> wireOut_; // wire bytes the test gave
    std::vector<std::uint8_t> floodUnit_;
    // The value last asked for, by command (LagsBehind).
    std::uint32_t lastAsked_[5] = {};
    bool cut_ = false;
    bool reading_ = true;
    bool stop_ = false;
    std::size_t sentCount_ = 0;
    // The server thread's own: the wire bytes waiting for room in the socket.
    std::vector<std::uint8_t> out_;
    std::size_t outAt_ = 0; // how much of out_ has left
    std::thread thread_;
};

} // namespace qv::test
