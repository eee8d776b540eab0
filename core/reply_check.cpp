/*
 * Works out from a request's bytes what its reply must look like, then judges the received bytes
 * against that. ExpectedReplyTo produces the expectation, JudgeReplyFrame tests one frame against
 * it, and JudgeReply repeats that test at later offsets to find a reply behind stray bytes.
 * ExpectedFrameOf takes the expectation from the reply itself when the request is not known.
 * Nothing is kept between calls: ExpectedReply carries all that the judging needs.
 */
#include "reply_check.h"

#include "crc16.h"
#include "function_codes.h"
#include "register_table.h"
#include "reply_decoder.h"
#include "requests.h"

#include <algorithm>

namespace qv {
namespace {

using namespace qv::function_code;

// A read request, a single write and the device information: address, function, two words, CRC.
constexpr std::size_t kFixedRequestLength = 8;
// A multiple write before its values: address, function, start, count, byte count.
constexpr std::size_t kWriteMultipleHeader = 7;
constexpr std::size_t kCheckBytes = 2;

unsigned Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<unsigned>(bytes[at] << 8 | bytes[at + 1]);
}

// The verdicts that end JudgeReply's search. OtherAddress and OtherFunction are left out although
// their CRC is good, so the wanted reply may still be found further on.
bool WellFormed(ReplyVerdict v) {
    return v == ReplyVerdict::Answered || v == ReplyVerdict::Exception ||
           v == ReplyVerdict::BadContent;
}

// What a well-formed normal answer must carry, from the request it answers.
void CheckContent(std::span<const std::uint8_t> frame, const ExpectedReply& want,
                  ReplyCheck& check) {
    const std::span<const std::uint8_t> request(want.request);
    switch (want.function) {
    case kReadHolding:
    case kReadInput: {
        const unsigned dataBytes = static_cast<unsigned>(want.length - kReadReplyOverhead);
        if (frame[2] != dataBytes) {
            check.verdict = ReplyVerdict::BadContent;
            check.content = ContentFault::ByteCount;
            check.contentGot = frame[2];
            check.contentWant = dataBytes;
        }
        return;
    }
    // Byte 8 of the request is the low byte of its first value: a change to address 7 writes 00 07
    // and must be answered with 7 in byte 3. The size test comes first so that an empty request is
    // never indexed.
    case kWriteMultiple:
        // The sensor answers its address change with the new address in byte 3.
        if (request.size() > kWriteMultipleHeader + 1 && Word(request, 2) == kAddressRegister &&
            frame[3] != request[kWriteMultipleHeader + 1]) {
            check.verdict = ReplyVerdict::BadContent;
            check.content = ContentFault::NamedAddress;
            check.contentGot = frame[3];
            check.contentWant = request[kWriteMultipleHeader + 1];
        }
        return;
    case kWriteSingle:
        // Comparing both ranges to their ends makes a difference in length a failed echo and keeps
        // the read inside the shorter one.
        if (!std::equal(frame.begin(), frame.end(), request.begin(), request.end())) {
            check.verdict = ReplyVerdict::BadContent;
            check.content = ContentFault::Echo;
        }
        return;
    default:
        return;
    }
}

} // namespace

std::optional<std::size_t> RequestFrameLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[1] == kWriteMultiple) {
        if (bytes.size() < kWriteMultipleHeader) {
            return std::nullopt;
        }
        // A write of one register has 2 in its byte count: 7 + 2 + 2 = 11 bytes.
        return kWriteMultipleHeader + bytes[kWriteMultipleHeader - 1] + kCheckBytes;
    }
    return kFixedRequestLength;
}

std::optional<ExpectedReply> ExpectedReplyTo(std::span<const std::uint8_t> request) {
    const std::optional<std::size_t> requestLength = RequestFrameLength(request);
    if (request.size() < kFixedRequestLength || !requestLength || request.size() < *requestLength) {
        return std::nullopt;
    }
    ExpectedReply want;
    want.function = request[1];
    switch (want.function) {
    case kReadHolding:
    case kReadInput:
        want.length = 2 * static_cast<std::size_t>(Word(request, 4)) + kReadReplyOverhead;
        break;
    case kWriteSingle:
        want.length = kFixedRequestLength;
        break;
    case kWriteMultiple:
        want.length = kWriteReplyLength;
        break;
    case kDeviceInfo:
        want.length = kDeviceInfoReplyLength;
        break;
    default:
        return std::nullopt;
    }
    // Only the read of exactly one register from register 0 at station 250 leaves the address
    // open; any other request to 250 must be answered from 250.
    const bool addressRead = request[0] == kAddressReadStation && want.function == kReadHolding &&
                             Word(request, 2) == 0 && Word(request, 4) == 1;
    if (request[0] != kAddressChangeStation && !addressRead) {
        want.address = request[0];
    }
    // Bytes after the frame are dropped, since the echo comparison needs the request at exactly
    // its own length.
    want.request.assign(request.begin(),
                        request.begin() + static_cast<std::ptrdiff_t>(*requestLength));
    return want;
}

std::optional<ExpectedReply> ExpectedPollReply(std::span<const std::uint8_t> poll) {
    std::optional<ExpectedReply> want = ExpectedReplyTo(poll);
    // Puts back the address 250 that ExpectedReplyTo leaves open for the address read; for other
    // stations this sets the same value again.
    if (want && poll[0] != kAddressChangeStation) {
        want->address = poll[0];
    }
    return want;
}

ExpectedReply ExpectedFrameOf(std::span<const std::uint8_t> reply) {
    ExpectedReply own;
    own.length = reply.size();
    if (reply.size() < 2) {
        return own;
    }
    own.function = reply[1] & static_cast<std::uint8_t>(~kExceptionBit);
    if ((reply[1] & kExceptionBit) != 0) {
        own.length = kExceptionReplyLength;
        return own;
    }
    switch (own.function) {
    case kReadHolding:
    case kReadInput:
    case kDeviceInfo:
        // Without a byte count the length stays at the two bytes received, which JudgeReplyFrame
        // then reports as TooShort.
        if (reply.size() >= 3) {
            own.length = reply[2] + kReadReplyOverhead;
        }
        break;
    case kWriteSingle:
    case kWriteMultiple:
        own.length = kWriteReplyLength;
        break;
    default:
        break;
    }
    return own;
}

ReplyCheck JudgeReplyFrame(std::span<const std::uint8_t> bytes, const ExpectedReply& want) {
    ReplyCheck check;
    check.received = bytes.size();
    if (bytes.empty()) {
        return check;
    }
    const std::uint8_t exceptionFunction = want.function | kExceptionBit;
    // Settled before the length test: a five-byte refusal of a read that wants 9 bytes is judged
    // as 5 bytes instead of being called too short.
    const bool exception = bytes.size() >= 2 && bytes[1] == exceptionFunction;
    check.frameLength = exception ? kExceptionReplyLength : want.length;
    // The minimum of three bytes keeps the subtraction below from wrapping and leaves at least one
    // byte for the CRC to cover.
    if (bytes.size() < check.frameLength || check.frameLength < kCheckBytes + 1) {
        check.verdict = ReplyVerdict::TooShort;
        return check;
    }
    const std::span<const std::uint8_t> frame = bytes.first(check.frameLength);
    const std::uint16_t computed = Crc16Register(frame.first(frame.size() - kCheckBytes));
    // The check comes low byte first, the reverse of Word: 34 12 reads as 0x1234.
    const auto carried =
        static_cast<std::uint16_t>(frame[frame.size() - 2] | frame[frame.size() - 1] << 8);
    if (computed != carried) {
        check.verdict = ReplyVerdict::BadCrc;
        check.crcCarried = carried;
        check.crcComputed = computed;
        return check;
    }
    check.address = frame[0];
    check.function = frame[1];
    if (want.address && frame[0] != *want.address) {
        check.verdict = ReplyVerdict::OtherAddress;
        return check;
    }
    if (!exception && frame[1] != want.function) {
        check.verdict = ReplyVerdict::OtherFunction;
        return check;
    }
    if (exception) {
        check.verdict = ReplyVerdict::Exception;
        check.exceptionCode = frame[2];
        return check;
    }
    check.verdict = ReplyVerdict::Answered;
    CheckContent(frame, want, check);
    return check;
}

ReplyCheck JudgeReply(std::span<const std::uint8_t> bytes, const ExpectedReply& want) {
    ReplyCheck front = JudgeReplyFrame(bytes, want);
    if (bytes.empty()) {
        return front;
    }
    if (WellFormed(front.verdict)) {
        // An Exception or BadContent verdict is replaced as well, but exceptionCode and the
        // content fields keep what was found.
        if (bytes.size() > front.frameLength) {
            front.verdict = ReplyVerdict::BytesAfter;
            front.stray = bytes.size() - front.frameLength;
        }
        return front;
    }
    // Noise on the line before the answer: the answer itself may still be behind it.
    for (std::size_t skip = 1; skip + kExceptionReplyLength <= bytes.size(); ++skip) {
        ReplyCheck behind = JudgeReplyFrame(bytes.subspan(skip), want);
        if (WellFormed(behind.verdict)) {
            behind.verdict = ReplyVerdict::BytesBefore;
            // JudgeReplyFrame saw only the tail, so the full count is restored: 2 stray bytes
            // before a 9-byte reply give received 11 and stray 2. Bytes after that reply are not
            // counted in stray.
            behind.received = bytes.size();
            behind.stray = skip;
            return behind;
        }
    }
    return front;
}

std::uint16_t FirstRegister(std::span<const std::uint8_t> reply) {
    if (reply.size() < kReadReplyOverhead) {
        return 0;
    }
    return static_cast<std::uint16_t>(reply[3] << 8 | reply[4]);
}

// Tests neither CRC nor station, so the reply has to be judged first; the overload that takes an
// address makes those checks itself. A reply too short to decode yields no Type update and so ends
// in nullopt.
std::optional<std::string> DeviceInfoText(std::span<const std::uint8_t> reply) {
    for (const BoxUpdate& u : DecodeReply(recv_mode::kDeviceInfo, reply, {}, ".")) {
        if (u.kind == BoxUpdate::Kind::Text && u.box == Box::Type) {
            return u.text;
        }
    }
    return std::nullopt;
}

} // namespace qv
