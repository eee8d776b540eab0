#pragma once

#include "process_probe.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::test {

// A pseudo-terminal pair made with openpty. The test holds the master side and plays the other
// end of the line; the code under test opens slavePath() as its serial device. The slave is set
// raw, as a serial line is, and a slave descriptor is kept open so that the master sees no
// hang-up before the code under test has opened the device.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }
    // The slave descriptor the test holds (-1 once released): it shares the line's input queue
    // with whoever else has the device open.
    int slaveFd() const { return slave_; }

    // Writes every byte to the line (from the far end). Returns false on a write error.
    bool write(std::span<const std::uint8_t> bytes);

    // Reads what the code under test sent, until `want` bytes have come or `limit` has passed.
    std::vector<std::uint8_t> read(std::size_t want, std::chrono::milliseconds limit);

    // Waits until nothing arrives for `quiet`, at most `limit`; returns what came meanwhile.
    std::vector<std::uint8_t> drain(std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds limit);

    // Closes the slave descriptor that the test held (so a hang-up can be seen).
    void releaseSlave();

    // Closes the far end: the device "disappears" for whoever holds the slave.
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// A simulated sensor (qv2716e-sim) run as a child process on a pseudo-terminal of its own, or
// on whatever line its arguments give it (--device PATH, --listen URL).
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Where the simulator said to connect, on its first line: the slave path of its
    // pseudo-terminal, the device, or the URL it listens at.
    const std::string& devicePath() const { return device_; }
    int pid() const { return pid_; }

    // Ends the simulator (SIGTERM, then SIGKILL after a bound) and reaps it; returns its exit
    // status as waitpid reports it.
    int stop();

    // Waits for the simulator to end by itself, at most `bound`, and reaps it; nothing when it
    // is still running at the bound.
    std::optional<ChildEnd> awaitExit(std::chrono::milliseconds bound);

    // Everything the simulator wrote to standard error so far (its -v log), read without waiting.
    std::string stderrText();

private:
    int pid_ = -1;
    int stderrFd_ = -1;
    std::string device_;
    std::string stderrBuffer_;
};

// The path of the simulator binary built with the tests.
std::string SimulatorPath();

} // namespace qv::test
