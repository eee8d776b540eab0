#pragma once

#include "com_ports.h"
#include "sensor_facts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// The program's options, which every command takes before or after it, already through the same
// input checks as the window: the line, the sensor's address, the output's form. Each command's
// options add to these (ReadOptions, WatchOptions, ...).
struct CliOptions {
    // The line: the device, and the COM number it was given by or found as ("COM3"), if any.
    std::string port;
    std::string portName;
    int baud = kFactoryRate;
    std::chrono::milliseconds timeout{1000};
    bool timeoutGiven = false; // scan chooses its own from the rate unless --timeout is given
    int retries = 2;
    bool json = false;
    bool verbose = false;

    // The sensor's address as typed, and rounded down (0 to 255). A watch of several sensors
    // has the first here.
    std::string addressText = "2";
    std::uint8_t address = 2;
    // --address 2,3,7 (watch): each, checked, in the order given.
    std::vector<std::uint8_t> addresses{2};
};

// The port a --port value names: COM1 to COM25, in any case, are the ports of the machine's
// numbering (`numbering`, asked only then), the same devices as in the window's port list; any
// other COM number is refused (UsageError); anything else is a device path or a server's URL.
struct PortChoice {
    std::string device;
    std::string comName; // "COM3" when the port was named or found so, else empty
};
PortChoice ChoosePort(std::string_view port, const std::function<const ComPorts&()>& numbering);

// The port a command without --port uses: the machine's only serial port. None or several are
// refused (UsageError), several with their list, so that a poll never goes to a port the user
// did not mean.
PortChoice DefaultPort(const ComPorts& machine);

// The port as messages name it: "COM3 (/dev/ttyUSB0)", or the device path alone.
std::string PortLabel(const CliOptions& options);

} // namespace qv::cli
