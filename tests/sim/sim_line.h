#pragma once

#include "test_pty.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

// Long enough for any answer on a loaded machine; only reached when an answer is missing.
constexpr std::chrono::milliseconds kReplyLimit{5000};
// How long a test listens to show that no answer comes: several times the simulator's gap
// after which a partial request is abandoned.
constexpr std::chrono::milliseconds kSilence{300};

// The payload followed by its CRC-16/MODBUS, low-order byte first.
Bytes WithCrc(Bytes payload);

// True when the frame ends in the right check of the bytes before it.
bool CrcOk(std::span<const std::uint8_t> frame);

// The poll as the service tool sends it: the eight-byte read and one trailing 0x00.
Bytes ToolPoll(std::uint8_t address, std::uint8_t function, std::uint8_t start, std::uint8_t count);

// The register values of a read reply (big-endian pairs after the byte count).
std::vector<std::uint16_t> RegisterValues(std::span<const std::uint8_t> reply);

// A row of a table of requests: the simulator's arguments, one request and the exact reply it
// must get.
struct Exchange {
    const char* name;
    std::vector<std::string> args;
    Bytes request;
    Bytes reply;

    friend void PrintTo(const Exchange& row, std::ostream* os) { *os << row.name; }
};

// Waits until the simulator's -v log holds `text`; false when the bound passed first.
bool WaitForLog(SimProcess& sim, const std::string& text,
                std::chrono::milliseconds limit = kReplyLimit);

// The master's end of the simulator's line: the slave path opened raw, as a serial port is.
class SimLine {
public:
    // Opens the line at `baud` (2400, 4800, 9600 or 19200).
    explicit SimLine(const std::string& path, int baud = 9600);
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    // Sets the line to another rate, as a master does between two scans.
    void setBaud(int baud);

    int fd() const { return fd_; }

    void send(std::span<const std::uint8_t> bytes);

    // Reads until `done` holds for what came, or `limit` has passed; returns what came.
    Bytes readUntil(const std::function<bool(const Bytes&)>& done, std::chrono::milliseconds limit);
    // Reads what comes until the line has been quiet for `quiet` (after at least one byte, or
    // `limit` with none).
    Bytes readBurst(std::chrono::milliseconds quiet = kSilence,
                    std::chrono::milliseconds limit = kReplyLimit);
    // Reads until `want` bytes have come or `limit` has passed.
    Bytes read(std::size_t want, std::chrono::milliseconds limit = kReplyLimit);
    // Sends a request and reads a reply of `want` bytes.
    Bytes transact(std::span<const std::uint8_t> request, std::size_t want);

private:
    int fd_ = -1;
};

// A simulator on its own pseudo-terminal and the test's end of its line.
class SimFixture : public ::testing::Test {
protected:
    void start(std::vector<std::string> args, int baud = 9600);
    SimProcess& sim() { return *sim_; }
    SimLine& line() { return *line_; }

private:
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<SimLine> line_; // closed before the simulator stops
};

} // namespace qv::test
