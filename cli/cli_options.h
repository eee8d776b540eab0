#pragma once

#include "com_ports.h"
#include "input_checks.h"
#include "mqtt_settings.h"
#include "register_reading.h"
#include "sensor_facts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

enum class Command { Read, Watch, Info, GetAddress, SetAddress, WriteParam, Scan, Backup, Restore };

// Everything a command line asks for, already through the same input checks as the window, so
// that a command that gets this far sends only requests the window would send too.
struct CliOptions {
    // --help, COMMAND --help or --version: the text to print, and nothing else to do.
    std::optional<std::string> printed;
    // --list-ports: the machine's ports as the window numbers them, and nothing else to do.
    bool listPorts = false;

    // The line: the device, and the COM number it was given by or found as ("COM3"), if any.
    std::string port;
    std::string portName;
    int baud = kFactoryRate;
    std::chrono::milliseconds timeout{1000};
    bool timeoutGiven = false; // scan chooses its own from the rate unless --timeout is given
    int retries = 2;
    bool json = false;
    bool verbose = false;

    // The sensor's address as typed, and rounded down (0 to 255).
    std::string addressText = "2";
    std::uint8_t address = 2;

    Command command = Command::Read;

    // read, watch: the poll (function 3), and the factor the wind speed is shown by.
    PollInput poll{2, 3, 0, 1};
    WindScale windScale;

    // watch
    std::chrono::milliseconds interval{1000};
    bool csv = false;
    // The sensors watched in turn ("--address 2,3,7"), in the order given; one for a single
    // address, whose output then has no address column.
    std::vector<std::uint8_t> watchAddresses{2};
    // A stop signal ends the watch with exit status 0 whatever the readings were, as a service
    // manager stopping it expects (--clean-stop).
    bool cleanStop = false;

    // watch --mqtt: every reading to a broker as well. The options as given, checked by the
    // MQTT side before the port is opened.
    bool mqtt = false;
    qv::mqtt::MqttOptions mqttOptions;

    // info: the address rounded to nearest, as the window's device-information read takes it.
    std::uint8_t infoAddress = 2;

    // set-address
    std::uint8_t newAddress = 1;

    // write-param: the checked request and the value as typed.
    ParameterInput parameter;
    std::string valueText;

    // scan: the addresses from and to, and the rates in the order given, each once (the first
    // is also `baud`).
    std::uint8_t scanFrom = kFirstBusAddress;
    std::uint8_t scanTo = kLastBusAddress;
    std::vector<int> scanRates{kFactoryRate};

    // backup --out FILE, restore FILE: the file; for restore its writes, checked as write-param
    // checks its value, and the text of each as the file gives it.
    std::string backupPath;
    std::vector<ParameterInput> restoreWrites;
    std::vector<std::string> restoreTexts;
    // restore --with-baud: a baud code that differs from the sensor's own is written too.
    bool withBaud = false;
};

// The machine's serial ports, numbered; called only when a COM number or a command without
// --port needs them.
using PortsLookup = std::function<ComPorts()>;

// Reads the arguments after the program name. The program's options (--port, --baud, --address,
// --timeout, --retries, --json, --verbose) may stand before or after the command, a command's
// own options after it; "--name value" and "--name=value" are both accepted; "--" ends the
// options. Throws UsageError for anything that cannot be run, with the check of the window
// behind every value the window also takes.
// Without --port a command takes the machine's one serial port, and is refused with the ports
// listed where there are none or several.
CliOptions ParseCommandLine(std::span<const std::string_view> args,
                            const PortsLookup& machinePorts);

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

// "read", "set-address", ...
std::string_view CommandName(Command command);

// The port as messages name it: "COM3 (/dev/ttyUSB0)", or the device path alone.
std::string PortLabel(const CliOptions& options);

} // namespace qv::cli
