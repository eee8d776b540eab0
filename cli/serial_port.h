#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv::cli {

// One serial device, held exclusively for the life of the object: opened without becoming the
// controlling terminal, locked with flock so that a second tool on the same device fails at
// once instead of mixing its bytes into ours, and set raw 8N1 at the chosen rate without flow
// control. Every wait has a deadline; nothing blocks longer than the caller allows.
class SerialPort {
public:
    using Clock = std::chrono::steady_clock;

    enum class Wait { Ready, TimedOut, Interrupted };

    // Throws PortError (Stage::Open) when the device cannot be opened, locked or configured.
    SerialPort(const std::string& device, int baud);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const std::string& device() const { return device_; }

    // Discards whatever was received and not yet read: late bytes of an earlier reply must not
    // be taken for the next one.
    void discardInput();

    // Queues every byte for sending, waiting for room at most until the deadline. Returns
    // without waiting for the line. Throws PortError (Stage::Transfer).
    void write(std::span<const std::uint8_t> bytes, Clock::time_point deadline);

    // How long the line takes to carry that many bytes at the port's rate (8N1).
    Clock::duration transmitTime(std::size_t bytes) const;

    // Waits until bytes can be read or the deadline passes. The signal mask, if any, is the one
    // in force during the wait (the only place where the signals it unblocks are taken); a
    // signal ends the wait with Interrupted, and the caller looks at its own stop flag.
    // Throws PortError (Stage::Transfer) when the line hangs up.
    Wait waitReadable(Clock::time_point deadline, const sigset_t* waitMask);

    // Appends what can be read now, without waiting. Throws PortError (Stage::Transfer).
    void readAvailable(std::vector<std::uint8_t>& out);

private:
    [[noreturn]] void fail(const std::string& what) const;

    std::string device_;
    int baud_;
    int fd_ = -1;
};

} // namespace qv::cli
