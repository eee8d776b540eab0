// COM numbers on the command line mean what they mean in the window: both programs number a
// machine's ports alike, list them alike, and a command without --port finds the one adapter or
// names the ports there are. The machine here is a fake device tree (QV2716E_DEVICE_ROOT), its
// adapter a pseudo-terminal with the simulated sensor behind it.

#include "cli_process.h"
#include "fake_device_tree.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

const std::string kFtdi = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
const std::string kProlific = "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";

// Both programs look at the fake tree for the length of a test.
class DeviceRootForChildren {
public:
    explicit DeviceRootForChildren(const std::string& root) {
        if (const char* before = std::getenv(kVariable)) {
            before_ = before;
        }
        setenv(kVariable, root.c_str(), 1);
    }
    ~DeviceRootForChildren() {
        if (before_) {
            setenv(kVariable, before_->c_str(), 1);
        } else {
            unsetenv(kVariable);
        }
    }
    DeviceRootForChildren(const DeviceRootForChildren&) = delete;
    DeviceRootForChildren& operator=(const DeviceRootForChildren&) = delete;

private:
    static constexpr char kVariable[] = "QV2716E_DEVICE_ROOT";
    std::optional<std::string> before_;
};

// A machine with a built-in port that cannot be polled (a placeholder file, as COM1) and one USB
// adapter with its stable name (COM2), the simulated sensor behind the adapter.
class OneAdapter : public ::testing::Test {
protected:
    OneAdapter() {
        tree_.builtIn(0, "4\n");
        tree_.ttyOn("ttyUSB0", sim_.devicePath());
        tree_.byId(kFtdi, "ttyUSB0");
    }
    std::string adapter() const { return tree_.path("dev/serial/by-id/" + kFtdi); }

    SimProcess sim_{{"--wind", "77"}};
    FakeDeviceTree tree_;
    DeviceRootForChildren root_{tree_.root()};
};

TEST_F(OneAdapter, BothProgramsListThePortsAlike) {
    const CliResult cli = RunCli({"--list-ports"});
    const CliResult tool = RunProgram(QV_TOOL_PATH, {"--list-ports"});
    ASSERT_TRUE(cli.exited && tool.exited) << cli.err << tool.err;
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(tool.status, 0) << tool.err;
    const std::string expected = "COM1  " + tree_.path("dev/ttyS0") + "  (16550A)\nCOM2  " +
                                 adapter() + "  (" + tree_.path("dev/ttyUSB0") + ")\n";
    EXPECT_EQ(cli.out, expected);
    EXPECT_EQ(tool.out, expected);
}

// COM2 is the adapter in the window's list, so the command line's COM2 reaches its sensor.
TEST_F(OneAdapter, ComNumberOpensTheAdapterTheWindowListsUnderIt) {
    const CliResult r = RunCli({"--port", "com2", "read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "register 0 (wind speed): 77\n");
}

// The messages name the port by both its number and the device it opened.
TEST_F(OneAdapter, MessagesNameTheNumberAndTheDevice) {
    const CliResult r = RunCli({"--port", "COM1", "read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("COM1 (" + tree_.path("dev/ttyS0") + ") at 9600 baud: "),
              std::string::npos)
        << r.err;
}

// A number nothing takes is still the built-in port of that number, as in the window.
TEST_F(OneAdapter, NumberNothingTakesIsTheBuiltInPortOfThatNumber) {
    const CliResult r = RunCli({"--port", "COM7", "read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("COM7 (" + tree_.path("dev/ttyS6") + ")"), std::string::npos) << r.err;
}

// What a command without --port meets on a machine, by the ports it has.
struct DefaultPortCase {
    std::string name;
    std::function<void(const FakeDeviceTree&, const std::string& simDevice)> make;
    int status;
    std::function<std::vector<std::string>(const FakeDeviceTree&)> saysAll; // standard error
    std::string out = {};
};

void PrintTo(const DefaultPortCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandWithoutPort : public ::testing::TestWithParam<DefaultPortCase> {};

TEST_P(CommandWithoutPort, FindsTheOnlyPortOrNamesThem) {
    const DefaultPortCase& c = GetParam();
    SimProcess sim({"--wind", "42"});
    const FakeDeviceTree tree;
    c.make(tree, sim.devicePath());
    const DeviceRootForChildren root(tree.root());
    const CliResult r = RunCli({"read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    for (const std::string& words : c.saysAll(tree)) {
        EXPECT_NE(r.err.find(words), std::string::npos) << "missing: " << words << "\n" << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CommandWithoutPort,
    ::testing::Values(
        // A laptop: placeholder built-in ports only, and the technician's adapter.
        DefaultPortCase{"TheOneAdapterIsFound",
                        [](const FakeDeviceTree& t, const std::string& sim) {
                            t.builtIn(0, "0\n");
                            t.builtIn(1, "0\n");
                            t.ttyOn("ttyUSB0", sim);
                            t.byId(kFtdi, "ttyUSB0");
                        },
                        0, [](const FakeDeviceTree&) { return std::vector<std::string>{}; },
                        "register 0 (wind speed): 42\n"},
        DefaultPortCase{
            "AnAdapterWithoutAStableNameIsFoundToo",
            [](const FakeDeviceTree& t, const std::string& sim) { t.ttyOn("ttyACM0", sim); }, 0,
            [](const FakeDeviceTree&) { return std::vector<std::string>{}; },
            "register 0 (wind speed): 42\n"},
        DefaultPortCase{"NoPortAtAllIsSaid",
                        [](const FakeDeviceTree& t, const std::string&) { t.builtIn(0, "0\n"); }, 2,
                        [](const FakeDeviceTree&) {
                            return std::vector<std::string>{
                                "qv2716e-cli: error: no serial port was found on this machine",
                                "--port"};
                        }},
        // Which of two ports is the bus is the user's to say: nothing is polled, both listed.
        DefaultPortCase{"SeveralPortsAreListedAndNonePolled",
                        [](const FakeDeviceTree& t, const std::string& sim) {
                            t.builtIn(0, "4\n");
                            t.ttyOn("ttyUSB0", sim);
                            t.byId(kProlific, "ttyUSB0");
                        },
                        2,
                        [](const FakeDeviceTree& t) {
                            return std::vector<std::string>{
                                "this machine has 2 serial ports: choose one with --port COMn",
                                "COM1  " + t.path("dev/ttyS0") + "  (16550A)",
                                "COM2  " + t.path("dev/serial/by-id/" + kProlific)};
                        }}),
    [](const ::testing::TestParamInfo<DefaultPortCase>& info) { return info.param.name; });

// A machine with no port: the listing is empty and says so where a person reads it, as the
// window's does.
TEST(ListPorts, NoPortIsSaidOnStandardError) {
    const FakeDeviceTree tree;
    const DeviceRootForChildren root(tree.root());
    for (const std::string& program : {CliPath(), std::string(QV_TOOL_PATH)}) {
        const CliResult r = RunProgram(program, {"--list-ports"});
        ASSERT_TRUE(r.exited) << program << r.err;
        EXPECT_EQ(r.status, 0) << program << r.err;
        EXPECT_EQ(r.out, "") << program;
        EXPECT_NE(r.err.find("no serial port found"), std::string::npos) << program << r.err;
    }
}

} // namespace
} // namespace qv::test
