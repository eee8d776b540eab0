#pragma once

#include "exclusive_tty.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::sim {

// The sensor's end of the serial line: either a pseudo-terminal of its own, whose slave path
// the master of the bus opens, or a serial device given by path, held exclusively as the tool
// holds its port. Raw, 8N1, at the given baud.
class SerialLine {
public:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the paced writes sleep on

    enum class ReadResult { Data, Nothing, HungUp };

    // Creates a pseudo-terminal. Throws std::runtime_error when the system has none to give.
    explicit SerialLine(int baud);
    // Opens a serial device. Throws std::runtime_error when it cannot be opened, is held by
    // another program, or cannot be set up.
    SerialLine(const std::string& device, int baud);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    int fd() const { return fd_; }
    // The path the master of the bus opens: the slave of the pseudo-terminal, or the device.
    const std::string& path() const { return path_; }

    // The rate the line is set to now: on a pseudo-terminal whatever its far end last chose
    // (the master reports the slave's settings), on a device the simulator's own. 0 for a rate
    // outside the standard ones; none when the settings cannot be read.
    std::optional<int> baud() const;

    // Appends what is waiting to out without blocking.
    ReadResult read(std::vector<std::uint8_t>& out);

    // Writes every byte at once, waiting at most `limit` for room when nobody drains the line.
    // Returns how many bytes went out.
    std::size_t write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit);

    // Writes byte i at start + i x characterTime on an absolute schedule, so that the time
    // spent writing does not add up. Returns how many bytes went out.
    std::size_t writePaced(std::span<const std::uint8_t> bytes, Clock::time_point start,
                           Clock::duration characterTime);

private:
    std::size_t writeWithin(std::span<const std::uint8_t> bytes, Clock::time_point deadline);

    tty::ExclusiveTty device_; // the device given by path
    int fd_ = -1;              // the pseudo-terminal's master, or the device's descriptor
    int heldSlave_ = -1; // keeps the master from seeing a hang-up while nobody has the slave open
    std::string path_;
};

} // namespace qv::sim
