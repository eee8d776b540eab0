/*
 * Checks the conversion of bytes to hex text, first for single bytes and then for whole frames.
 * FormatHex is pinned by a table of known texts and by a sweep over the 256 byte values. Having
 * been tested on its own, it then serves as the yardstick for the two frame layouts, which run
 * over one shared set of frames. A few literal strings at the end fix both layouts independently
 * of FormatHex.
 */
#include "hex_text.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

struct ByteTextRow {
    std::uint8_t value;
    const char* text;
};

class FormatHexRows : public ::testing::TestWithParam<ByteTextRow> {};

TEST_P(FormatHexRows, GivesTwoUpperCaseDigitsWithALeadingZero) {
    EXPECT_EQ(FormatHex(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(KnownBytes, FormatHexRows,
                         ::testing::Values(ByteTextRow{0, "00"}, ByteTextRow{5, "05"},
                                           ByteTextRow{9, "09"}, ByteTextRow{10, "0A"},
                                           ByteTextRow{15, "0F"}, ByteTextRow{16, "10"},
                                           ByteTextRow{0xA0, "A0"}, ByteTextRow{171, "AB"},
                                           ByteTextRow{255, "FF"}),
                         [](const ::testing::TestParamInfo<ByteTextRow>& info) {
                             // Test names must be unique within the suite and made of letters,
                             // digits or underscores, so the decimal value gets a word in front:
                             // 10 becomes "Byte10".
                             return "Byte" + std::to_string(info.param.value);
                         });

TEST(FormatHex, EveryByteGivesTwoUpperCaseDigitsThatReadBackAsTheByte) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int v = 0; v <= 255; ++v) {
        const std::string text = FormatHex(static_cast<std::uint8_t>(v));
        ASSERT_EQ(text.size(), 2U) << v;
        for (const char c : text) {
            // std::isdigit is undefined for negative values other than EOF, and a plain char may
            // be signed, hence the cast. Lower case digits fail here, which the base 16 parse
            // below would accept.
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
                << v << " gives " << text;
        }
        EXPECT_EQ(std::stoi(text, nullptr, 16), v);
    }
}

// The two layouts over frames of several lengths: the request text puts the blank after each byte
// text, the reply dump before it.
class HexLayouts : public ::testing::TestWithParam<std::vector<std::uint8_t>> {};

TEST_P(HexLayouts, RequestTextEndsEveryByteWithABlank) {
    const std::vector<std::uint8_t>& bytes = GetParam();
    const std::string text = RequestText(bytes);
    // A wrong length ends the test here, which keeps the indexing below inside the string. Byte i
    // owns characters 3i to 3i+2: byte 1 has its digits at 3 and 4 and its blank at 5.
    ASSERT_EQ(text.size(), 3 * bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(text.substr(3 * i, 2), FormatHex(bytes[i])) << "byte " << i;
        EXPECT_EQ(text[3 * i + 2], ' ') << "byte " << i;
    }
    // front() and back() are undefined on an empty string, and the empty frame is one of the rows.
    if (!bytes.empty()) {
        EXPECT_NE(text.front(), ' ');
        EXPECT_EQ(text.back(), ' ');
    }
}

TEST_P(HexLayouts, ReplyDumpStartsEveryByteWithABlank) {
    const std::vector<std::uint8_t>& bytes = GetParam();
    const std::string dump = ReplyDump(bytes);
    ASSERT_EQ(dump.size(), 3 * bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The blank comes first here, so byte 1 has its blank at 3 and its digits at 4 and 5.
        EXPECT_EQ(dump[3 * i], ' ') << "byte " << i;
        EXPECT_EQ(dump.substr(3 * i + 1, 2), FormatHex(bytes[i])) << "byte " << i;
    }
    if (!bytes.empty()) {
        EXPECT_EQ(dump.front(), ' ');
        EXPECT_NE(dump.back(), ' ');
    }
}

std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> all;
    for (int v = 0; v <= 255; ++v) {
        all.push_back(static_cast<std::uint8_t>(v));
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HexLayouts,
    ::testing::Values(std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x0F},
                      std::vector<std::uint8_t>{0x02, 0x03, 0x02, 0x00, 0x0A, 0x7C, 0x43},
                      std::vector<std::uint8_t>{0x02, 0x03, 0x00, 0x0A, 0x00, 0x01, 0xA4, 0x3B},
                      std::vector<std::uint8_t>{0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00,
                                                0x05, 0x7A, 0x02},
                      AllByteValues()),
    [](const ::testing::TestParamInfo<std::vector<std::uint8_t>>& info) {
        // The empty frame and the 256-byte one get fixed names; the other frames are named from
        // their bytes.
        if (info.param.empty()) {
            return std::string("Empty");
        }
        if (info.param.size() == 256) {
            return std::string("AllByteValues");
        }
        return test::HexName(info.param);
    });

TEST(HexText, PollRequestShowsItsEightBytesInTwentyFourCharacters) {
    const std::vector<std::uint8_t> shown{0x02, 0x03, 0x00, 0x0A, 0x00, 0x01, 0xA4, 0x3B};
    EXPECT_EQ(RequestText(shown), "02 03 00 0A 00 01 A4 3B ");
}

TEST(HexText, AddressChangeShowsItsElevenBytesInThirtyThreeCharacters) {
    const std::vector<std::uint8_t> frame{0x00, 0x10, 0x10, 0x00, 0x00, 0x01,
                                          0x02, 0x00, 0x05, 0x7A, 0x02};
    EXPECT_EQ(RequestText(frame), "00 10 10 00 00 01 02 00 05 7A 02 ");
}

TEST(HexText, ReplyOfSevenBytesShowsAsTwentyOneCharacters) {
    const std::vector<std::uint8_t> reply{0x02, 0x03, 0x02, 0x00, 0x0A, 0x7C, 0x43};
    EXPECT_EQ(ReplyDump(reply), " 02 03 02 00 0A 7C 43");
}

TEST(HexText, EmptyReplyGivesEmptyDump) {
    EXPECT_EQ(ReplyDump({}), "");
    EXPECT_EQ(RequestText({}), "");
}

} // namespace
} // namespace qv
