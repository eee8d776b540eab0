#pragma once

#include "byte_stream.h"

#include <string>

namespace qv::sim {

// The simulator's own line: the master side of a new pseudo-terminal, whose slave the master of
// the bus opens as its serial device. The slave is set raw at the format and kept open here as
// well, so that the master side sees no hang-up while nobody else has the slave open; the rate
// and framing read back are whatever the slave's user last chose.
class PtyStream final : public transport::ByteStream {
public:
    // The system's multiplexer, from which every open takes a new pseudo-terminal.
    static constexpr const char* kMultiplexer = "/dev/ptmx";

    PtyStream() = default;
    ~PtyStream() override;

    // Takes a new pseudo-terminal from the multiplexer at `where`.
    bool open(const std::string& where, const transport::LineFormat& format) override;
    bool isOpen() const override { return master_ >= 0; }
    transport::Result close() override;

    // The slave's path: what the master of the bus opens.
    const std::string& where() const override { return slavePath_; }
    transport::OpenFailure openFailure() const override { return failure_; }
    const std::string& openError() const override { return error_; }

    int fd() const override { return master_; }

    transport::Result read(std::span<std::uint8_t> into) override;
    transport::Result write(std::span<const std::uint8_t> bytes) override;

    transport::Result setFormat(const transport::LineFormat& format) override;
    std::optional<transport::LineFormat> format() const override;
    transport::Result drain() override;
    transport::Result discardInput() override;

    bool isLost(short revents) const override;
    std::string lostText() const override;

private:
    bool refuse(transport::OpenFailure failure, const std::string& text);

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    transport::OpenFailure failure_ = transport::OpenFailure::None;
    std::string error_;
};

} // namespace qv::sim
