#include "rfc2217_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The client's Telnet side without a socket, fed the server's bytes as literals: the numbers
// are RFC 2217's table, written out here, never taken from the code under test.
namespace qv::transport::rfc2217 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t IAC = 0xff;
constexpr std::uint8_t SB = 0xfa;
constexpr std::uint8_t SE = 0xf0;
constexpr std::uint8_t WILL = 0xfb;
constexpr std::uint8_t DO = 0xfd;
constexpr std::uint8_t kOption = 44;

Bytes Sub(Bytes payload) {
    Bytes wire = {IAC, SB, kOption};
    wire.insert(wire.end(), payload.begin(), payload.end());
    wire.insert(wire.end(), {IAC, SE});
    return wire;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Drained(ClientSession& session) {
    Bytes wire(session.toSend().begin(), session.toSend().end());
    session.sent(wire.size());
    return wire;
}

// What a session takes in, fed in one piece, with room for all of it.
struct Fed {
    Bytes data;
    std::size_t dropped = 0;
};
Fed Feed(ClientSession& session, const Bytes& wire, std::size_t room) {
    Bytes into(room);
    const ClientSession::Taken taken = session.receive(wire, into);
    into.resize(taken.data);
    return {into, taken.dropped};
}

TEST(ClientSession, OffersBinaryBothWaysAndTheOption) {
    ClientSession session;
    session.start();
    EXPECT_EQ(Drained(session), (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, kOption}));
    EXPECT_FALSE(session.agreed());
    Feed(session, {IAC, DO, kOption}, 16);
    EXPECT_TRUE(session.agreed());
}

// Every code the client sends, as it goes on the wire: SET-BAUDRATE 1 (four bytes, network
// order, 0xFF doubled inside the subnegotiation), SET-DATASIZE 2, SET-PARITY 3 (NONE 1, ODD 2,
// EVEN 3, MARK 4, SPACE 5), SET-STOPSIZE 4 (1, 2, 1.5 = 3), PURGE-DATA 12 (receive 1, transmit
// 2, both 3).
struct SettingRow {
    const char* name;
    Setting setting;
    Bytes wire;
};

class SettingOnTheWire : public testing::TestWithParam<SettingRow> {};

TEST_P(SettingOnTheWire, AreRfc2217sCodes) {
    ClientSession session;
    session.sendSetting(GetParam().setting);
    EXPECT_EQ(Drained(session), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingOnTheWire,
    testing::Values(
        SettingRow{"Rate9600", {Command::SetBaudRate, 9600}, Sub({1, 0x00, 0x00, 0x25, 0x80})},
        SettingRow{"RateWithFF",
                   {Command::SetBaudRate, 0x0001ffff},
                   Sub({1, 0x00, 0x01, 0xff, 0xff, 0xff, 0xff})},
        SettingRow{"DataSize7", {Command::SetDataSize, 7}, Sub({2, 7})},
        SettingRow{"ParityNone", {Command::SetParity, 1}, Sub({3, 1})},
        SettingRow{"ParityOdd", {Command::SetParity, 2}, Sub({3, 2})},
        SettingRow{"ParityEven", {Command::SetParity, 3}, Sub({3, 3})},
        SettingRow{"ParityMark", {Command::SetParity, 4}, Sub({3, 4})},
        SettingRow{"ParitySpace", {Command::SetParity, 5}, Sub({3, 5})},
        SettingRow{"StopOneAndAHalf", {Command::SetStopSize, 3}, Sub({4, 3})},
        SettingRow{"PurgeReceive", {Command::PurgeData, kPurgeReceive}, Sub({12, 1})},
        SettingRow{"PurgeTransmit", {Command::PurgeData, kPurgeTransmit}, Sub({12, 2})},
        SettingRow{"PurgeBoth", {Command::PurgeData, kPurgeBoth}, Sub({12, 3})}),
    [](const testing::TestParamInfo<SettingRow>& info) { return std::string(info.param.name); });

// The server's answers: its code is the client's plus 100.
TEST(ClientSession, TakesTheServersAnswersByTheirCodes) {
    ClientSession session;
    const Fed fed = Feed(session,
                         Cat({Sub({101, 0x00, 0x00, 0x4b, 0x00}), Sub({102, 7}), Sub({103, 5}),
                              Sub({104, 2}), Sub({1, 0x00, 0x00, 0x25, 0x80})}),
                         64);
    EXPECT_TRUE(fed.data.empty());
    EXPECT_EQ(session.answer(Command::SetBaudRate), 19200u);
    EXPECT_EQ(session.answer(Command::SetDataSize), 7u);
    EXPECT_EQ(session.answer(Command::SetParity), 5u);
    EXPECT_EQ(session.answer(Command::SetStopSize), 2u);
    EXPECT_EQ(session.answer(Command::PurgeData), std::nullopt);
    session.forgetAnswers();
    EXPECT_EQ(session.answer(Command::SetBaudRate), std::nullopt);
    EXPECT_TRUE(session.fault().empty());
}

TEST(ClientSession, CommandsCutAnywhereAreStillCommands) {
    const Bytes wire =
        Cat({{0x01}, Sub({101, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff}), {0x02, IAC, IAC, 0x03}});
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        ClientSession session;
        Fed first = Feed(session, Bytes(wire.begin(), wire.begin() + static_cast<long>(cut)), 64);
        const Fed second =
            Feed(session, Bytes(wire.begin() + static_cast<long>(cut), wire.end()), 64);
        first.data.insert(first.data.end(), second.data.begin(), second.data.end());
        EXPECT_EQ(first.data, (Bytes{0x01, 0x02, 0xff, 0x03})) << "cut at " << cut;
        EXPECT_EQ(session.answer(Command::SetBaudRate), 0xffffu) << "cut at " << cut;
    }
}

// The line's bytes go into the caller's buffer and no further: what does not fit is dropped and
// counted, never kept for later.
TEST(ClientSession, LineBytesBeyondTheBufferAreDroppedNotKept) {
    ClientSession session;
    const Bytes doubled(8192, 0xff); // 4096 bytes of 0xFF, each doubled
    const Fed fed = Feed(session, doubled, 10);
    EXPECT_EQ(fed.data, Bytes(10, 0xff));
    EXPECT_EQ(fed.dropped, 4086u);
    EXPECT_EQ(Feed(session, {0x42}, 10).data, Bytes{0x42});
    // A discard gives no room: every byte dropped, an answer among them still taken.
    const Fed discarded = Feed(session, Cat({{1, 2, 3}, Sub({101, 0, 0, 0x25, 0x80}), {4}}), 0);
    EXPECT_TRUE(discarded.data.empty());
    EXPECT_EQ(discarded.dropped, 4u);
    EXPECT_EQ(session.answer(Command::SetBaudRate), 9600u);
}

// A storm of the server's notices: nothing of them reaches the line's bytes, nothing piles up.
TEST(ClientSession, NotificationStormLeavesNothingBehind) {
    ClientSession session;
    Bytes storm;
    for (int i = 0; i < 10000; ++i) {
        const Bytes notice = Sub({106, 0x60}); // NOTIFY-LINESTATE
        storm.insert(storm.end(), notice.begin(), notice.end());
    }
    const Fed fed = Feed(session, storm, storm.size());
    EXPECT_TRUE(fed.data.empty());
    EXPECT_EQ(fed.dropped, 0u);
    EXPECT_TRUE(session.toSend().empty());
    EXPECT_TRUE(session.fault().empty());
}

// What libtelnet warns of or refuses is a fault: nothing after it is the line's.
struct FaultRow {
    const char* name;
    Bytes wire;
    const char* says; // part of the fault
};

class TelnetFaults : public testing::TestWithParam<FaultRow> {};

TEST_P(TelnetFaults, EndTheSession) {
    ClientSession session;
    const Fed fed = Feed(session, GetParam().wire, GetParam().wire.size());
    EXPECT_NE(session.fault().find(GetParam().says), std::string::npos) << session.fault();
    EXPECT_TRUE(fed.data.empty()) << fed.data.size() << " bytes taken for the line's";
    // And nothing more is taken.
    EXPECT_TRUE(Feed(session, {0x01, 0x02}, 16).data.empty());
}

Bytes Oversized() {
    Bytes wire = {IAC, SB, kOption, 106};
    wire.insert(wire.end(), 20000, 'A');
    wire.insert(wire.end(), {IAC, SE});
    return wire;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TelnetFaults,
    testing::Values(FaultRow{"SubnegotiationPastTheBuffer", Oversized(), "buffer"},
                    FaultRow{"StrayByteAfterIacInSubnegotiation",
                             {IAC, SB, kOption, 106, 0x60, IAC, 'A', 'B', 'C'},
                             "unexpected byte after IAC inside SB"},
                    // COMPRESS2 (86) started without being agreed, then 4000 'A' deflated into
                    // 28 bytes, which libtelnet would inflate into the line's bytes.
                    FaultRow{"CompressionNeverAgreed",
                             {IAC,  SB,   86,   IAC,  SE,   0x78, 0xda, 0xed, 0xc1, 0x31, 0x01,
                              0x00, 0x00, 0x00, 0xc2, 0xa0, 0x6c, 0xeb, 0x5f, 0xca, 0x18, 0x3e,
                              0x40, 0x01, 0x00, 0x00, 0x00, 0x6f, 0x03, 0x6e, 0x8e, 0xf7, 0xce},
                             "compression"}),
    [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// A server that asks without end and never takes the answers: they pile up to a bound, then the
// session ends.
TEST(ClientSession, AnswersThatPileUpAreAFault) {
    ClientSession session;
    const Bytes ask = {IAC, DO, 99}; // an option this side does not have: answered WONT
    for (int i = 0; i < 100000 && session.fault().empty(); ++i) {
        Feed(session, ask, 0);
    }
    EXPECT_FALSE(session.fault().empty());
    EXPECT_LE(session.toSend().size(), kOutgoingBound + 16);
}

TEST(ClientSession, AnswersTheSocketTookDoNotPileUp) {
    ClientSession session;
    const Bytes ask = {IAC, DO, 99};
    for (int i = 0; i < 100000; ++i) {
        Feed(session, ask, 0);
        session.sent(session.toSend().size());
    }
    EXPECT_TRUE(session.fault().empty());
}

} // namespace
} // namespace qv::transport::rfc2217
