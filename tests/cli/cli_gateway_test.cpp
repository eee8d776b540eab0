// The command line through a MODBUS TCP gateway (modbus-tcp://): against pymodbus's server, a
// MODBUS TCP peer that is not ours, which holds the sensor's registers at the units it is given
// and answers for the others as a gateway whose device did not respond (0x0B).

#include "cli_process.h"
#include "modbus_tcp_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

struct PeerRow {
    const char* name;
    std::vector<std::string> cli;
    int status;
    std::string out; // exactly, for a command that succeeds
    std::string err; // a part of what is said, for one that fails
};

class ThroughAnIndependentGateway : public ::testing::TestWithParam<PeerRow> {};

TEST_P(ThroughAnIndependentGateway, AnswersAsItsServerSays) {
    if (!ModbusTcpPeer::Available()) {
        GTEST_SKIP() << "Debian's python3-pymodbus is not installed: no independent MODBUS TCP "
                        "server to test against";
    }
    const PeerRow& row = GetParam();
    ModbusTcpPeer peer(77, {2});
    ASSERT_FALSE(peer.where().empty()) << peer.why();
    std::vector<std::string> args{"--port", peer.where(), "--retries", "0"};
    args.insert(args.end(), row.cli.begin(), row.cli.end());
    const CliResult r = RunCli(args);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.status == 0) {
        EXPECT_EQ(r.out, row.out) << r.err;
    } else {
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ThroughAnIndependentGateway,
    ::testing::Values(
        PeerRow{"Read",
                {"--address", "2", "read", "--count", "2"},
                0,
                "register 0 (wind speed): 77\nregister 1 (scaling coefficient): 1.0000\n",
                ""},
        PeerRow{"WriteParam",
                {"--address", "2", "write-param", "2", "750"},
                0,
                "parameter 2 (offset): wrote 750; read back holding register 2: 750, confirmed\n",
                ""},
        // Nobody at unit 3: the gateway says so at once, in its own words.
        PeerRow{"AddressWithoutDevice",
                {"--address", "3", "read"},
                1,
                "",
                "0B (gateway target device failed to respond)"},
        // The sensor's own function 0x26 is one that a general server refuses, and says so.
        PeerRow{"FunctionTheServerRefuses",
                {"--address", "2", "info"},
                1,
                "",
                "01 (illegal function)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A scan through the gateway finds the units it holds, and takes its 0x0B answers for nobody
// there: every other address costs a round trip, not a wait for silence.
TEST(ScanThroughAnIndependentGateway, FindsTheUnitsItHoldsAndNobodyElse) {
    if (!ModbusTcpPeer::Available()) {
        GTEST_SKIP() << "Debian's python3-pymodbus is not installed: no independent MODBUS TCP "
                        "server to test against";
    }
    ModbusTcpPeer peer(9, {2, 7});
    ASSERT_FALSE(peer.where().empty()) << peer.why();
    const CliResult r = RunCli(
        {"--port", peer.where(), "--json", "scan", "--from", "1", "--to", "20", "--baud", "9600"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"address\":2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"address\":7"), std::string::npos) << r.out;
    for (const int nobody : {1, 3, 6, 8, 20}) {
        EXPECT_EQ(r.out.find("\"address\":" + std::to_string(nobody) + ","), std::string::npos)
            << nobody << " in " << r.out;
    }
}

} // namespace
} // namespace qv::test
