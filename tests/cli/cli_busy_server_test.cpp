// The command line against a serial server that serves another client already: Debian's ser2net
// in front of the simulator's pseudo-terminal and the simulator's own listener, over raw TCP and
// RFC 2217. The server's words and a busy line are told, as an open that failed, even when the
// words came after the open (the simulator holds a second client for a while before it says
// them).

#include "cli_process.h"
#include "open_stream.h"
#include "ser2net_process.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

struct Server {
    const char* name;
    bool ser2net;
    bool rfc2217;
    friend void PrintTo(const Server& row, std::ostream* os) { *os << row.name; }
};

class CliBusyServer : public ::testing::TestWithParam<Server> {};

TEST_P(CliBusyServer, SaysTheLineIsBusy) {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Ser2netProcess> ser2net;
    std::string where;
    if (GetParam().ser2net) {
        sim = std::make_unique<SimProcess>();
        ser2net = std::make_unique<Ser2netProcess>(sim->devicePath());
        ASSERT_TRUE(ser2net->ok()) << ser2net->why();
        where = GetParam().rfc2217 ? ser2net->rfc2217Where() : ser2net->rawWhere();
    } else {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--listen", GetParam().rfc2217 ? "rfc2217://127.0.0.1:0" : "tcp://127.0.0.1:0"});
        where = sim->devicePath();
    }
    // Another program holds the line, as the window or a watch would.
    const auto holder = transport::OpenStream(where, transport::LineFormat{9600});
    ASSERT_TRUE(holder->isOpen()) << holder->openError();

    const CliResult r = RunCli({"--port", where, "get-address"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(where.substr(where.find("://") + 3) +
                         " refused the line: it is busy (the server said: \"Port already in "
                         "use\")"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Servers, CliBusyServer,
                         ::testing::Values(Server{"Ser2netRaw", true, false},
                                           Server{"Ser2netRfc2217", true, true},
                                           Server{"SimulatorRaw", false, false},
                                           Server{"SimulatorRfc2217", false, true}),
                         [](const ::testing::TestParamInfo<Server>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace qv::test
