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
// the test chose.
class ComPortServer {
public:
    enum class Answer {
        AsAsked,   // agrees to the option and acknowledges every setting as asked
        OtherRate, // acknowledges every rate as twice what was asked
        NoAnswers, // agrees to the option, never acknowledges a setting
        Silent,    // accepts the connection and never says a word
        Refuses,   // refuses the option (DONT COM-PORT-OPTION)
    };

    explicit ComPortServer(Answer answer = Answer::AsAsked);
    ~ComPortServer();
    ComPortServer(const ComPortServer&) = delete;
    ComPortServer& operator=(const ComPortServer&) = delete;

    std::string where() const { return "rfc2217://" + listener_.hostPort(); }
    std::string hostPort() const { return listener_.hostPort(); }

    // Sends bytes of the line to the client, as Telnet data.
    void sendData(const std::vector<std::uint8_t>& bytes);

    // Waits until what was seen satisfies `done`, at most `bound`; false at the bound.
    struct Seen {
        std::vector<std::uint8_t> wire;                    // every byte the client sent, as sent
        std::vector<std::uint8_t> data;                    // the line's bytes among them
        std::vector<transport::rfc2217::Setting> settings; // the client's settings, in order
    };
    bool await(const std::function<bool(const Seen&)>& done, std::chrono::milliseconds bound);
    Seen seen();

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(telnet_t* telnet, const telnet_event_t& event);
    void run();

    Answer answer_;
    Listener listener_;
    int wake_[2] = {-1, -1};
    int client_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    Seen seen_;
    std::vector<std::uint8_t> toSend_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace qv::test
