// The command line through a MODBUS TCP gateway (modbus-tcp://): against pymodbus's server, a
// MODBUS TCP peer that is not ours, which holds the sensor's registers at the units it is given
// and answers for the others as a gateway whose device did not respond (0x0B).

#include "cli_process.h"
#include "loopback.h"
#include "modbus_tcp_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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

// A gateway that sends, before the answer to a request, an answer to another transaction and one
// from another unit (a late answer to a request given up, a gateway that mixes its clients up):
// neither is taken for the reply, and -v counts them.
TEST(GatewayThatMixesItsAnswers, OnlyTheAnswerToTheRequestIsTaken) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    std::vector<std::uint8_t> request;
    std::thread gateway([&] {
        const int client = listener.accept(std::chrono::seconds(20));
        if (client < 0) {
            return;
        }
        request = ReadFromSocket(client, 12, std::chrono::seconds(20));
        if (request.size() == 12) {
            const std::uint8_t t0 = request[0];
            const std::uint8_t t1 = request[1];
            const auto other = static_cast<std::uint8_t>(t1 + 1);
            WriteToSocket(client, {t0, other, 0, 0, 0, 5, 2, 3, 2, 0, 99,   // another transaction
                                   t0, t1,    0, 0, 0, 5, 9, 3, 2, 0, 98,   // another unit
                                   t0, t1,    0, 0, 0, 5, 2, 3, 2, 0, 42}); // the answer
        }
        // Held open until the command has read its answer and closed.
        ReadFromSocket(client, 1, std::chrono::seconds(20));
        ::close(client);
    });
    const CliResult r = RunCli({"--port", "modbus-tcp://" + listener.hostPort(), "--address", "2",
                                "--retries", "0", "-v", "read"});
    gateway.join();
    ASSERT_EQ(request.size(), 12u);
    // The poll as MODBUS TCP: its transaction, protocol 0, six bytes, unit 2, the PDU.
    EXPECT_EQ(std::vector<std::uint8_t>(request.begin() + 2, request.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 6, 2, 3, 0, 0, 0, 1}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "register 0 (wind speed): 42\n");
    EXPECT_NE(r.err.find("the gateway's answers to other requests or units dropped: 2 so far"),
              std::string::npos)
        << r.err;
}

} // namespace
} // namespace qv::test
