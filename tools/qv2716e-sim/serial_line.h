#pragma once

#include "byte_stream.h"
#include "endpoint.h"
#include "gateway_stream.h"
#include "listen_stream.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::sim {

// The sensor's end of the serial line: either a pseudo-terminal of its own (PtyStream), whose
// slave path the master of the bus opens, or the line a path names (a serial device, held
// exclusively as the tool holds its port), or the line served over the network as a serial
// server serves it (ListenStream), or the bus served as a MODBUS TCP gateway serves it
// (GatewayStream). Raw, 8N1, at the given baud.
class SerialLine {
public:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the paced writes sleep on

    enum class ReadResult { Data, Nothing, HungUp };

    // Creates a pseudo-terminal. Throws std::runtime_error when the system has none to give.
    explicit SerialLine(int baud);
    // Opens a serial device. Throws std::runtime_error when it cannot be opened, is held by
    // another program, or cannot be set up.
    SerialLine(const std::string& device, int baud);
    // Listens at a tcp://, rfc2217:// or modbus-tcp:// endpoint; a gateway (modbus-tcp://)
    // waits `responseTimeout` for a reply on its bus. Throws std::runtime_error when it cannot.
    SerialLine(const transport::Endpoint& listen, int baud,
               std::chrono::milliseconds responseTimeout);

    int fd() const { return line_->fd(); }
    // Where the master of the bus connects: the slave of the pseudo-terminal, the device, or the
    // URL with the port the system gave.
    const std::string& path() const { return line_->where(); }

    // Whether the events a wait on fd() returned say the line went away, and the text that says
    // so. A network client that leaves is not that: the line waits for the next one.
    bool isLost(short revents) const { return line_->isLost(revents); }
    std::string lostText() const { return line_->lostText(); }

    // Where the comings and goings of network clients are told; nothing else tells any.
    void reportClientsTo(ListenStream::Note note);
    // How many network clients the line has taken so far (0 on a terminal or a device, and
    // behind a gateway, which puts only whole requests on its bus): a change says that what the
    // line holds from before belongs to another client.
    std::uint64_t clientsTaken() const;

    // The rate the line is set to now: on a pseudo-terminal whatever its far end last chose
    // (the master reports the slave's settings), on a device the simulator's own. 0 for a rate
    // outside the standard ones; none when the settings cannot be read.
    std::optional<int> baud() const;

    // Appends what is waiting to out without blocking.
    ReadResult read(std::vector<std::uint8_t>& out);

    // Tells the line when the reply written next was due by the sensor's own timing. A gateway
    // times its wait for the bus by it, so that this machine's own delays in serving a request
    // are not taken for a sensor that answers late; other lines need not know.
    void replyDue(Clock::time_point due);

    // Writes every byte at once, waiting at most `limit` for room when nobody drains the line.
    // Returns how many bytes went out.
    std::size_t write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit);

    // Writes byte i at start + i x characterTime on an absolute schedule, so that the time
    // spent writing does not add up. Returns how many bytes went out.
    std::size_t writePaced(std::span<const std::uint8_t> bytes, Clock::time_point start,
                           Clock::duration characterTime);

private:
    std::size_t writeWithin(std::span<const std::uint8_t> bytes, Clock::time_point deadline);

    std::unique_ptr<transport::ByteStream> line_;
    ListenStream* listener_ = nullptr; // line_, when it is served as a serial server serves it
    GatewayStream* gateway_ = nullptr; // line_, when it is served as a MODBUS TCP gateway
};

} // namespace qv::sim
