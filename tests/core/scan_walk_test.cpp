// The scan's walk over addresses and rates, driven as a front end drives it: each step carried
// out against a scripted bus, the walk written down as it went.

#include "function_codes.h"
#include "requests.h"
#include "scan_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qv::scan {
namespace {

// What the scripted bus answers a request: by purpose, address and attempt.
using Bus = std::function<ReplyVerdict(const Step&)>;
// Late replies that come while a step is carried out: (address of the late request, its
// function), before the step's own reply is judged.
using Lates = std::map<std::string, std::vector<std::pair<int, std::uint8_t>>>;

std::string Name(const Step& step) {
    switch (step.kind) {
    case Step::Kind::SetRate:
        return "rate " + std::to_string(step.baud);
    case Step::Kind::AwaitLate:
        return "await";
    case Step::Kind::Done:
        return "done";
    case Step::Kind::Send:
        break;
    }
    const char* what = step.purpose == Purpose::Probe  ? "probe "
                       : step.purpose == Purpose::Info ? "info "
                                                       : "measure ";
    return what + std::to_string(step.address) + (step.attempt > 1 ? " again" : "");
}

UnansweredRequests::Late LateTo(int address, std::uint8_t function, int baud) {
    UnansweredRequests::Late late;
    late.request.want.address = static_cast<std::uint8_t>(address);
    late.request.want.function = function;
    late.request.baud = baud;
    return late;
}

struct WalkRow {
    const char* name;
    WalkPlan plan;
    Bus bus;
    std::string expected;
    int wantsMeasurements = 0; // how many times the line still wants one
    Lates lates = {};
    int lateWaitsWithReplies = 0; // how many of the waits at a rate's end bring late replies
};

void PrintTo(const WalkRow& row, std::ostream* out) {
    *out << row.name;
}

// Carries the walk out to its end (at most a bound of steps) and writes down what it did.
std::string Walk(const WalkRow& row, int* probesDone = nullptr) {
    int wants = row.wantsMeasurements;
    ScanWalk walk(
        row.plan, [&wants] { return wants-- > 0; }, 3);
    int lateWaits = row.lateWaitsWithReplies;
    std::string trace;
    for (int bound = 0; bound < 1000; ++bound) {
        const Step step = walk.step();
        trace += (trace.empty() ? "" : "; ") + Name(step);
        switch (step.kind) {
        case Step::Kind::Done:
            if (probesDone != nullptr) {
                *probesDone = walk.probesDone();
            }
            return trace;
        case Step::Kind::SetRate:
            walk.rateSet();
            break;
        case Step::Kind::AwaitLate:
            walk.lateWaitOver(lateWaits-- > 0);
            break;
        case Step::Kind::Send: {
            if (const auto it = row.lates.find(Name(step)); it != row.lates.end()) {
                for (const auto& [address, function] : it->second) {
                    walk.lateReply(LateTo(address, function, step.baud));
                }
            }
            const Finding found = walk.replied(row.bus(step));
            if (found.kind == Finding::Kind::Device) {
                trace +=
                    "; found " + std::to_string(found.address) + "@" + std::to_string(found.baud);
            } else if (found.kind == Finding::Kind::Garbled) {
                trace += "; garbled " + std::to_string(found.address);
            }
            break;
        }
        }
    }
    return trace + "; (no end)";
}

// Answers at `addresses` only, to every request; silence elsewhere.
Bus AnswersAt(std::vector<int> addresses, int baud = 0) {
    return [addresses = std::move(addresses), baud](const Step& step) {
        const bool here =
            std::find(addresses.begin(), addresses.end(), step.address) != addresses.end();
        return here && (baud == 0 || step.baud == baud) ? ReplyVerdict::Answered
                                                        : ReplyVerdict::Timeout;
    };
}

class ScanWalkRows : public ::testing::TestWithParam<WalkRow> {};

TEST_P(ScanWalkRows, WalkAsExpected) {
    EXPECT_EQ(Walk(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanWalkRows,
    ::testing::Values(
        WalkRow{"NobodyThere",
                {1, 2, {9600}},
                AnswersAt({}),
                "rate 9600; probe 1; probe 2; await; done"},
        WalkRow{"ADeviceIsAskedItsInformation",
                {1, 3, {9600}},
                AnswersAt({2}),
                "rate 9600; probe 1; probe 2; info 2; found 2@9600; probe 3; await; done"},
        WalkRow{"EveryRateInTurn",
                {4, 5, {2400, 19200}},
                AnswersAt({5}, 19200),
                "rate 2400; probe 4; probe 5; await; rate 19200; probe 4; probe 5; info 5; "
                "found 5@19200; await; done"},
        // An exception reply is a device that answered at its own address.
        WalkRow{"AnExceptionReplyIsADevice",
                {7, 7, {9600}},
                [](const Step& step) {
                    return step.purpose == Purpose::Probe ? ReplyVerdict::Exception
                                                          : ReplyVerdict::Timeout;
                },
                "rate 9600; probe 7; info 7; found 7@9600; await; done"},
        // A reply hit by noise is asked again and answers; noise twice is nobody's.
        WalkRow{"NoiseOnceIsAskedAgain",
                {3, 3, {9600}},
                [](const Step& step) {
                    return step.attempt == 1 ? ReplyVerdict::BadCrc : ReplyVerdict::Answered;
                },
                "rate 9600; probe 3; probe 3 again; info 3; info 3 again; found 3@9600; await; "
                "done"},
        WalkRow{"NoiseTwiceIsGarbled",
                {3, 4, {9600}},
                [](const Step&) { return ReplyVerdict::BadCrc; },
                "rate 9600; probe 3; probe 3 again; garbled 3; probe 4; probe 4 again; garbled 4; "
                "await; done"},
        // The device is there whatever its information request gets.
        WalkRow{"InformationNotReadStillADevice",
                {2, 2, {9600}},
                [](const Step& step) {
                    return step.purpose == Purpose::Info ? ReplyVerdict::Timeout
                                                         : ReplyVerdict::Answered;
                },
                "rate 9600; probe 2; info 2; found 2@9600; await; done"},
        // A line that still wants measurements of its own asks the device found again, at most
        // the bound given, and stops at the first that goes unanswered.
        WalkRow{"MeasuredWhileTheLineWantsIt",
                {2, 3, {9600}},
                AnswersAt({2}),
                "rate 9600; probe 2; info 2; found 2@9600; measure 2; measure 2; probe 3; "
                "await; done",
                2},
        WalkRow{"MeasuredAtMostTheBound",
                {2, 2, {9600}},
                AnswersAt({2}),
                "rate 9600; probe 2; info 2; found 2@9600; measure 2; measure 2; measure 2; "
                "await; done",
                100},
        WalkRow{"AMeasurementUnansweredEndsThem",
                {2, 2, {9600}},
                [](const Step& step) {
                    return step.purpose == Purpose::Measure ? ReplyVerdict::Timeout
                                                            : ReplyVerdict::Answered;
                },
                "rate 9600; probe 2; info 2; found 2@9600; measure 2; await; done",
                100},
        // A late reply to a probe names a device there: its address is asked again before the
        // walk goes on; one to a device found, or to an information request, changes nothing.
        WalkRow{"ALateProbeReplyIsAskedAgain",
                {1, 3, {9600}},
                AnswersAt({}),
                "rate 9600; probe 1; probe 2; probe 1; probe 3; await; done",
                0,
                {{"probe 2", {{1, kProbeFunction}}}}},
        WalkRow{"ALateReplyOfAFoundDeviceIsNoNewOne",
                {1, 3, {9600}},
                AnswersAt({1}),
                "rate 9600; probe 1; info 1; found 1@9600; measure 1; probe 2; probe 3; await; "
                "done",
                1,
                {{"probe 2", {{1, kProbeFunction}, {1, function_code::kDeviceInfo}}}}},
        // At a rate's end the replies on their way are waited for; those that come bring their
        // addresses back, and the wait is made again.
        WalkRow{"LateRepliesAtTheEndAreAskedAgainAndWaitedFor",
                {1, 2, {2400, 9600}},
                AnswersAt({}),
                "rate 2400; probe 1; probe 2; await; await; rate 9600; probe 1; probe 2; await; "
                "done",
                0,
                {},
                1},
        WalkRow{"NoRateNothingToDo", {1, 247, {}}, AnswersAt({1}), "done"},
        WalkRow{"NoAddressNothingToDo", {5, 4, {9600}}, AnswersAt({5}), "done"}),
    [](const ::testing::TestParamInfo<WalkRow>& info) { return std::string(info.param.name); });

// A MODBUS TCP gateway answers for an address where no device answered it with an exception of
// its own: nobody there, where the device's own exception is a device.
struct GatewayRow {
    const char* name;
    std::uint8_t code;
    bool device;
};

class ScanWalkExceptions : public ::testing::TestWithParam<GatewayRow> {};

TEST_P(ScanWalkExceptions, TheGatewaysOwnAreNobody) {
    const GatewayRow& row = GetParam();
    ScanWalk walk(WalkPlan{5, 6, {9600}}, nullptr, 0);
    walk.rateSet();
    ASSERT_EQ(walk.step().address, 5);
    const Finding first = walk.replied(ReplyVerdict::Exception, row.code);
    EXPECT_EQ(first.kind, Finding::Kind::Nothing);
    EXPECT_EQ(walk.step().purpose, row.device ? Purpose::Info : Purpose::Probe);
    EXPECT_EQ(walk.step().address, row.device ? 5 : 6);
}

INSTANTIATE_TEST_SUITE_P(Codes, ScanWalkExceptions,
                         ::testing::Values(GatewayRow{"TargetFailedToRespond", 0x0B, false},
                                           GatewayRow{"PathUnavailable", 0x0A, false},
                                           GatewayRow{"IllegalFunction", 0x01, true},
                                           GatewayRow{"IllegalDataAddress", 0x02, true},
                                           GatewayRow{"DeviceFailure", 0x04, true}),
                         [](const ::testing::TestParamInfo<GatewayRow>& info) {
                             return std::string(info.param.name);
                         });

// Progress counts the walk's own sequence, not the addresses asked again.
TEST(ScanWalkProgress, CountsEachAddressOnceAtEachRate) {
    const WalkRow row{
        "", {1, 3, {2400, 9600}}, AnswersAt({2}), "", 1, {{"probe 3", {{1, kProbeFunction}}}}};
    int done = 0;
    Walk(row, &done);
    EXPECT_EQ(done, 6);
    EXPECT_EQ(ScanWalk(row.plan, nullptr, 0).probesTotal(), 6);
}

// The requests go out as standard eight-byte frames: the probe without the window's trailing
// 0x00, the device information request as the window sends it.
TEST(ScanWalkRequests, AreTheStandardFrames) {
    Step step{Step::Kind::Send, 9600, 17, Purpose::Probe, 1};
    const Request poll = PollRequest(17, 3, 0, 1);
    EXPECT_EQ(step.request(),
              std::vector<std::uint8_t>(poll.frame.begin(), poll.frame.begin() + 8));
    step.purpose = Purpose::Measure;
    EXPECT_EQ(step.request().size(), 8U);
    step.purpose = Purpose::Info;
    EXPECT_EQ(step.request(), DeviceInfoRequest(17).frame);
}

} // namespace
} // namespace qv::scan
