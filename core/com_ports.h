#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// The port numbers a technician picks from, COM1 to COM25 as in the window's port list; the
// command line's COMn means the same device as the window's.
inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 25;

// What a look at the machine's serial ttys found, as the kernel and udev name them, before
// anything is numbered. Filled by the platform's survey (or by a test): this rule does no I/O.
struct TtySurvey {
    struct Tty {
        std::string name;     // the kernel's name, "ttyS0", "ttyUSB1"
        std::string uart;     // a built-in port's UART as the kernel found it ("16550A"); empty
                              // when it found none (a placeholder port) or the type is unknown
        bool hasNode = false; // DEV_DIR/NAME exists
    };
    // A stable name in DEV_DIR/serial/by-id and the tty it points at.
    struct StableName {
        std::string link;   // DEV_DIR/serial/by-id/NAME
        std::string name;   // NAME alone
        std::string target; // the path it points at, made absolute
        bool targetExists = false;
    };
    std::string devDir = "/dev";
    std::vector<Tty> ttys;
    std::vector<StableName> stableNames;
};

// A port that has a number: the device to open, and what the machine says of it (a built-in
// port's UART, the tty an adapter's stable name points at), if anything.
struct NumberedPort {
    std::string device;
    std::string detail;
};

// Which device each of the numbers COM1 to COM25 opens. A number nothing maps opens
// DEV_DIR/ttyS(n-1) on Linux (COMn itself on Windows); the numbering maps the ports found, and
// a user may map a number to any device or serial server instead.
class ComPorts {
public:
    ComPorts() = default;
    // Unmapped numbers open DEV_DIR/ttyS(n-1): a fake device tree's own dev folder, in tests.
    explicit ComPorts(std::string devDir) : devDir_(std::move(devDir)) {}

    // The ports of a machine numbered as Windows numbers them, so that a technician's USB
    // adapter has a number without any option:
    // - each built-in port ttySk that really exists (the kernel knows its UART) keeps COM(k+1);
    // - each USB or ACM adapter present takes the lowest number left, in the order of its
    //   stable name, so that the same adapters get the same numbers whatever order they were
    //   plugged in; adapters without a stable name (no udev) follow, ACM before USB, each in the
    //   order of the kernel's numbers;
    // - what finds no number (beyond COM25) is left out.
    static ComPorts Numbered(const TtySurvey& survey);

    // The device for port n; empty outside kFirstComPort..kLastComPort.
    std::string device(int n) const;
    // What the machine says of a mapped port; empty when nothing.
    std::string detail(int n) const;
    // "DEVICE  (DETAIL)", or the device alone; empty outside the range.
    std::string describe(int n) const;
    // One line "COMn  DESCRIPTION" for each mapped number, in order; empty when none is.
    std::string listing() const;

    bool isMapped(int n) const { return mapped_.contains(n); }
    // Numbers outside the range are ignored.
    void map(int n, std::string device, std::string detail = {});
    bool empty() const { return mapped_.empty(); }
    const std::map<int, NumberedPort>& mapped() const { return mapped_; }

    // What an unmapped number opens on a machine with the usual /dev.
    static std::string DefaultDevice(int n);

private:
    std::string devDir_;
    std::map<int, NumberedPort> mapped_;
};

// The number a port name gives, "COM3" or "com3" being 3, whether or not it is in range (a number
// of more than three digits comes back as kLastComPort + 1); nothing when the name is not COM
// followed by digits.
std::optional<int> ComNumberOf(std::string_view name);

// "COM3".
std::string ComName(int n);

} // namespace qv
