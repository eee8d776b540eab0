#pragma once

#include "byte_stream.h"
#include "exclusive_tty.h"

namespace qv::tty {

// A serial device as the line: held by this program alone (ExclusiveTty: locked, in exclusive
// mode, raw, low latency), read and written without blocking. A line that hangs up (a USB
// adapter pulled, the far end of a pseudo-terminal closed) is Lost, told apart from a quiet one.
class TtyStream final : public transport::ByteStream {
public:
    TtyStream() = default;

    bool open(const std::string& where, const transport::LineFormat& format) override;
    bool isOpen() const override { return tty_.isOpen(); }
    transport::Result close() override;

    const std::string& where() const override { return tty_.path(); }
    transport::OpenFailure openFailure() const override;
    const std::string& openError() const override { return tty_.errorText(); }

    int fd() const override { return tty_.fd(); }

    transport::Result read(std::span<std::uint8_t> into) override;
    transport::Result write(std::span<const std::uint8_t> bytes) override;

    transport::Result setFormat(const transport::LineFormat& format) override;
    std::optional<transport::LineFormat> format() const override;
    transport::Result drain() override;
    transport::Result discardInput() override;
    transport::Result discardOutput() override;
    bool setWakeCount(int count) override;
    int pendingInput() const override;

    bool isLost(short revents) const override;
    std::string lostText() const override;

private:
    ExclusiveTty tty_;
};

} // namespace qv::tty
