#pragma once

#include <stdexcept>

namespace qv::cli {

// The serial device failed. At open it could not be opened, locked or configured, or a serial
// server turned the program away, if need be only after the open (exit status 3); later a read
// or a write failed, for example when a USB adapter is pulled (exit status 1).
class PortError : public std::runtime_error {
public:
    enum class Stage { Open, Transfer };

    PortError(Stage stage, const std::string& what) : std::runtime_error(what), stage_(stage) {}

    Stage stage() const { return stage_; }

private:
    Stage stage_;
};

} // namespace qv::cli
