/*
 * Runs a table of texts through IsNumber, ParseNumber and ParseFloat32, then a table of doubles
 * through ToInteger. For a text, the yes/no answer and the two parse statuses are checked against
 * each other as well as against the row, so the three functions cannot drift apart on what counts
 * as a number. Between the tables, a fixture switches the process to a decimal comma and puts the
 * old locales back afterwards. The rounding table covers both rounding modes and the edges of the
 * 64-bit range.
 */
#include "number_input.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <optional>
#include <string>

namespace qv {
namespace {

using S = NumberStatus;

// One text through the numeric test, as a double and as a 32-bit float.
struct NumberRow {
    const char* name;
    std::string text;
    // Has to fit both statuses of the row: the test requires isNumber to be true exactly when a
    // status is not NotANumber, so an out-of-range row sets it to true.
    bool isNumber;
    S asDouble;
    double doubleValue; // when asDouble is Ok
    S asFloat;
    float floatValue; // when asFloat is Ok
};

// GoogleTest prints a failing parameter through this operator. Giving only the name keeps a text
// of a million characters out of the log.
std::ostream& operator<<(std::ostream& os, const NumberRow& row) {
    return os << row.name;
}

// A row whose double and float readings agree.
NumberRow Num(const char* name, std::string text, double value) {
    // The float expectation is the double rounded to the nearest float: 255.9999999 becomes
    // 256.0F, because floats just below 256 are about 0.000015 apart. A value beyond the float
    // range, such as 1e39, needs a row written out in full, since converting it here would be
    // undefined.
    return {name, std::move(text), true, S::Ok, value, S::Ok, static_cast<float>(value)};
}
// The two zeros only fill the fields. The test compares values only under an Ok status, so they
// are not read.
NumberRow NotNum(const char* name, std::string text) {
    return {name, std::move(text), false, S::NotANumber, 0, S::NotANumber, 0};
}

class NumberInput : public ::testing::TestWithParam<NumberRow> {};

TEST_P(NumberInput, ParsesAsStatusAndValue) {
    const NumberRow& row = GetParam();
    EXPECT_EQ(IsNumber(row.text), row.isNumber);

    const Parsed<double> d = ParseNumber(row.text);
    EXPECT_EQ(d.status, row.asDouble);
    if (row.asDouble == S::Ok) {
        // Allows a difference of four units in the last place and treats 0 and -0 as equal, so the
        // "-0" row says nothing about the sign of the result.
        EXPECT_DOUBLE_EQ(d.value, row.doubleValue);
    }
    const Parsed<float> f = ParseFloat32(row.text);
    EXPECT_EQ(f.status, row.asFloat);
    if (row.asFloat == S::Ok) {
        EXPECT_FLOAT_EQ(f.value, row.floatValue);
    }
    // Every text the test accepts is a number; only its range can still fail.
    EXPECT_EQ(d.status != S::NotANumber, row.isNumber);
    // With the line above, this ties both parsers to IsNumber: "1e39" is Ok as a double and
    // OutOfRange as a float, yet a number in both.
    EXPECT_EQ(f.status != S::NotANumber, row.isNumber);
}

// The exponents of thirty nines fit no 64-bit integer, so a reader must cope with an exponent it
// cannot store: the positive one is out of range, the negative one is zero. Rows with a NUL pass
// the length 3, because a plain C string would end at the NUL. The literal "1\0" stands apart from
// "2" so that the digit does not join the octal escape. The row names become test names, so they
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberInput,
    ::testing::Values(
        // Accepted forms.
        Num("Two", "2", 2), Num("BlanksAround", " 2 ", 2), Num("TabBefore", "\t3", 3),
        Num("PlusSign", "+1", 1), Num("MinusZero", "-0", 0), Num("TrailingPoint", "1.", 1),
        Num("LeadingPoint", ".5", 0.5), Num("MinusLeadingPoint", "-.5", -0.5),
        Num("Exponent", "1e3", 1000), Num("UpperExponentNegative", "2.5E-1", 0.25),
        Num("ExponentPlus", "1e+2", 100), Num("Fraction", "255.9999999", 255.9999999),
        Num("Negative", "-3", -3),
        // Well-formed but beyond a double: refused as out of range, never as not-a-number.
        NumberRow{"Overflow", "1e309", true, S::OutOfRange, 0, S::OutOfRange, 0},
        NumberRow{"NegativeOverflow", "-1e309", true, S::OutOfRange, 0, S::OutOfRange, 0},
        NumberRow{"HugeExponent", "1e" + std::string(30, '9'), true, S::OutOfRange, 0,
                  S::OutOfRange, 0},
        // Too small to hold is zero, like any decimal input.
        Num("Underflow", "1e-400", 0), Num("HugeNegativeExponent", "1e-" + std::string(30, '9'), 0),
        // Within a double, beyond a float.
        NumberRow{"BeyondFloat", "1e39", true, S::Ok, 1e39, S::OutOfRange, 0},
        NumberRow{"NegativeBeyondFloat", "-1e39", true, S::Ok, -1e39, S::OutOfRange, 0},
        NumberRow{"BelowFloat", "1e-50", true, S::Ok, 1e-50, S::Ok, 0.0F},
        // Long texts: read to the end, no crash.
        Num("MillionZerosThenSeven", std::string(999'999, '0') + "7", 7),
        NumberRow{"MillionNines", std::string(1'000'000, '9'), true, S::OutOfRange, 0,
                  S::OutOfRange, 0},
        NotNum("MillionDigitsThenLetter", std::string(999'999, '1') + "x"),
        // Not numbers.
        NotNum("Empty", ""), NotNum("BlanksOnly", "   "), NotNum("Letters", "abc"),
        NotNum("Nan", "nan"), NotNum("Inf", "inf"), NotNum("Infinity", "-Infinity"),
        NotNum("CHex", "0x10"), NotNum("BasicHex", "&H10"),
        NotNum("FullWidthDigits", "\xEF\xBC\x91\xEF\xBC\x92"), NotNum("CommaDecimal", "1,5"),
        NotNum("TwoPoints", "2..3"), NotNum("PlusOnly", "+"), NotNum("MinusOnly", "-"),
        NotNum("PointOnly", "."), NotNum("ExponentWithoutDigits", "1e"),
        NotNum("ExponentWithoutMantissa", "e5"), NotNum("ExponentSignOnly", "1e+"),
        NotNum("FractionalExponent", "1e2.5"), NotNum("TwoSigns", "+-1"),
        NotNum("BlankInside", "1 2"), NotNum("BlankAfterSign", "- 1"),
        NotNum("TrailingLetter", "12a"), NotNum("LineBreakBefore", "\n1"),
        NotNum("NulInside", std::string("1\0"
                                        "2",
                                        3)),
        NotNum("NulAfter", std::string("12\0", 3))),
    [](const ::testing::TestParamInfo<NumberRow>& info) { return std::string(info.param.name); });

// A decimal comma in the user's locale changes nothing: the point is always '.'.
class CommaLocale : public ::testing::Test {
protected:
    struct CommaPoint : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };

    // Changes state of the whole process, so it must be paired with TearDown. The new C++ locale
    // has no name, since a facet was added to it, and making such a locale global leaves the C
    // locale alone; the C setting read on the next line is therefore still the earlier one. The
    // locale object owns the facet and deletes it.
    void SetUp() override {
        savedCpp_ = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
        savedC_ = std::setlocale(LC_NUMERIC, nullptr);
        // Any comma locale the machine has; the C++ facet above stands in when none is installed.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
            // A null result means the locale is not installed and nothing was changed, so the loop
            // goes on to the next name and stops at the first that takes effect.
            if (std::setlocale(LC_NUMERIC, name) != nullptr) {
                break;
            }
        }
    }
    // Runs after a failed expectation too, so the comma does not leak into tests that run later in
    // the same process.
    void TearDown() override {
        std::setlocale(LC_NUMERIC, savedC_.c_str());
        std::locale::global(savedCpp_);
    }

private:
    std::locale savedCpp_;
    // A copy, because later setlocale calls may overwrite the string that setlocale returned.
    std::string savedC_;
};

TEST_F(CommaLocale, PointStillSeparatesAndCommaNeverDoes) {
    EXPECT_TRUE(IsNumber("1.5"));
    EXPECT_DOUBLE_EQ(ParseNumber("1.5").value, 1.5);
    EXPECT_FLOAT_EQ(ParseFloat32("0.2").value, 0.2F);
    EXPECT_FALSE(IsNumber("1,5"));
    EXPECT_EQ(ParseNumber("1,5").status, S::NotANumber);
}

// Rounding to an integer within bounds.
struct RoundingRow {
    const char* name;
    double value;
    Rounding rounding;
    std::int64_t lo;
    std::int64_t hi;
    // Empty when ToInteger must refuse the value instead of clamping it to a bound.
    std::optional<std::int64_t> expected;
};

std::ostream& operator<<(std::ostream& os, const RoundingRow& row) {
    return os << row.name;
}

class ToIntegerRows : public ::testing::TestWithParam<RoundingRow> {};

TEST_P(ToIntegerRows, RoundsThenChecksTheBounds) {
    const RoundingRow& row = GetParam();
    EXPECT_EQ(ToInteger(row.value, row.rounding, row.lo, row.hi), row.expected);
}

constexpr auto kDown = Rounding::Down;
constexpr auto kEven = Rounding::HalfToEven;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The largest int64 has no exact double and rounds up to 2^63, so a check against it as a double
// would let 2^63 through. The largest double below 2^63 is 2^63 - 1024, which is
// 0x7FFFFFFFFFFFFC00 and must be accepted. On the negative side -2^63 is exact and accepted, while
// the next double, 2048 lower, is refused. The value -1e-300 shows the modes apart: half-to-even
// gives 0, but down gives -1, which lies below the bound 0.
INSTANTIATE_TEST_SUITE_P(
    Values, ToIntegerRows,
    ::testing::Values(
        // Halves go to the even neighbour; everything else to the nearest.
        RoundingRow{"HalfEven2_5", 2.5, kEven, 0, 255, 2},
        RoundingRow{"HalfEven3_5", 3.5, kEven, 0, 255, 4},
        RoundingRow{"HalfEven0_5", 0.5, kEven, 0, 255, 0},
        RoundingRow{"HalfEvenMinus0_5", -0.5, kEven, -10, 10, 0},
        RoundingRow{"HalfEvenMinus1_5", -1.5, kEven, -10, 10, -2},
        RoundingRow{"HalfEvenMinus2_5", -2.5, kEven, -10, 10, -2},
        RoundingRow{"HalfEvenJustBelowHalf", 2.4999999, kEven, 0, 255, 2},
        RoundingRow{"HalfEvenJustAboveHalf", 2.5000001, kEven, 0, 255, 3},
        RoundingRow{"HalfEvenTinyNegative", -1e-300, kEven, 0, 255, 0},
        // Down is toward minus infinity, not toward zero.
        RoundingRow{"DownMinus0_5", -0.5, kDown, -10, 10, -1},
        RoundingRow{"DownMinus2_1", -2.1, kDown, -10, 10, -3},
        RoundingRow{"Down255_9999999", 255.9999999, kDown, 0, 255, 255},
        RoundingRow{"Down8_9", 8.9, kDown, 1, 8, 8},
        RoundingRow{"DownTinyNegativeBelowZero", -1e-300, kDown, 0, 255, std::nullopt},
        // Bounds are inclusive and tested after rounding.
        RoundingRow{"AtUpperBound", 255, kDown, 0, 255, 255},
        RoundingRow{"AboveUpperBound", 256, kDown, 0, 255, std::nullopt},
        RoundingRow{"BelowLowerBound", -1, kDown, 0, 255, std::nullopt},
        RoundingRow{"RoundsUpOutOfBounds", 255.5, kEven, 0, 255, std::nullopt},
        RoundingRow{"RoundsDownIntoBounds", 0.4, kEven, 0, 255, 0},
        // Values no integer type holds are refused before any conversion.
        RoundingRow{"Huge", 1e300, kDown, kMin, kMax, std::nullopt},
        RoundingRow{"HugeNegative", -1e300, kEven, kMin, kMax, std::nullopt},
        RoundingRow{"TwoToThe63", 0x1p63, kDown, kMin, kMax, std::nullopt},
        RoundingRow{"JustBelowTwoToThe63", 0x1.fffffffffffffp62, kEven, kMin, kMax,
                    std::int64_t{0x7FFFFFFFFFFFFC00}},
        RoundingRow{"MinusTwoToThe63", -0x1p63, kDown, kMin, kMax, kMin},
        RoundingRow{"BelowMinusTwoToThe63", -0x1.0000000000001p63, kDown, kMin, kMax, std::nullopt},
        RoundingRow{"Infinity", kInf, kDown, kMin, kMax, std::nullopt},
        RoundingRow{"MinusInfinity", -kInf, kEven, kMin, kMax, std::nullopt},
        RoundingRow{"NotANumber", std::numeric_limits<double>::quiet_NaN(), kDown, kMin, kMax,
                    std::nullopt}),
    [](const ::testing::TestParamInfo<RoundingRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv
