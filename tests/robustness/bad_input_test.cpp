// Bad input in every input box, each through the operation that reads it, against one table
// of texts. A refused text shows its box's exact message, sends nothing and changes nothing
// else; an accepted one sends the value its box's rounding rule gives.

#include "robust_support.h"

#include "input_checks.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <optional>

namespace qv::test {
namespace {

// The address read: a fixed request that needs no input, sent after a refused operation. If
// it is the first thing the far end gets, the refused operation sent nothing.
const Bytes kAddressRead{0xFA, 0x03, 0x00, 0x00, 0x00, 0x01, 0x91, 0x81};
const QString kTitle = QStringLiteral("QV2716E风速传感器工具软件 V2014.12");

// ---- The operations and the boxes they read ------------------------------------------------

enum class Op { Poll, Cycle, AddressChange, ParameterWrite, DeviceInfo };

// The box a column tries.
enum class Field { Station, Function, Start, Length, Period, Present, NewAddress, Value };

// Where an accepted value shows: a byte of the frame sent, the two bytes of a register value,
// or the period of Timer2.
enum class Lands { FrameByte, RegisterValue, Period };

struct Column {
    const char* name;
    Op op;
    Field field;
    int setIndex; // the cmdSet button (and its txtValue box), for Op::ParameterWrite
    std::size_t frameLength;
    Lands lands;
    std::size_t at; // the frame byte the value lands in
    const char* format;
    const char* range;
    const char* beyondFloat;
};

// The texts the other boxes hold while a column's box is tried.
struct GoodTexts {
    QString station = "2", function = "3", start = "0", length = "1", period = "1000";
    QString present = "1", newAddress = "5";
    std::array<QString, 6> values{"100", "1", "500", "100", "100", "100"};
};

constexpr const char* kStationFormat = "你输入的设备地址格式有误!";
constexpr const char* kStationRange = "你输入的设备地址格式有误,正确的值应该为0-255!";
constexpr const char* kPresentFormat = "你输入的原设备地址格式有误!";
constexpr const char* kValueFormat = "你输入的值有误，请输入0-9的数据，不能含字母！";
constexpr const char* kRegisterRange = "你输入的值有误，正确的值范围为0到65535!";
constexpr const char* kBeyondFloat = "你输入的值有误，超出了单精度浮点数的范围!";

// Roundings: station, start, length, new address and the parameter write's address are
// rounded down; the function code, the device-information address, the period and the
// parameter value to the nearest integer with halves to even. The period's test is on the
// value rounded down.
constexpr std::size_t kColumnCount = 15;
const std::array<Column, kColumnCount> kColumns{{
    {"PollStation", Op::Poll, Field::Station, 0, 9, Lands::FrameByte, 0, kStationFormat,
     kStationRange, nullptr},
    {"PollFunction", Op::Poll, Field::Function, 0, 9, Lands::FrameByte, 1,
     "你输入的功能码格式有误!", "你输入的功能码格式有误,正确的值应该为0-255!", nullptr},
    {"PollStart", Op::Poll, Field::Start, 0, 9, Lands::FrameByte, 3, "你输入的起始地址格式有误!",
     "你输入的起始地址格式有误,正确的值应该为0-255!", nullptr},
    {"PollLength", Op::Poll, Field::Length, 0, 9, Lands::FrameByte, 5, "你输入的数据长度格式有误!",
     "你输入的数据长度格式有误,正确的值应该为1-8!", nullptr},
    {"CyclePeriod", Op::Cycle, Field::Period, 0, 0, Lands::Period, 0,
     "你输入的定时时长格式有误，应该为数字，值范围为100-60000!",
     "你输入的定时时长格式有误，应该为数字，值范围为50-60000!", nullptr},
    // The present address must be a number but takes no part: the value is the new address.
    {"ChangePresent", Op::AddressChange, Field::Present, 0, 11, Lands::FrameByte, 8, kPresentFormat,
     nullptr, nullptr},
    {"ChangeNew", Op::AddressChange, Field::NewAddress, 0, 11, Lands::FrameByte, 8,
     "你输入的目标设备地址格式有误!", "你输入的目标设备地址格式有误,正确的值应该为0-255!", nullptr},
    {"WritePresent", Op::ParameterWrite, Field::Present, 5, 8, Lands::FrameByte, 0, kPresentFormat,
     "你输入的原设备地址格式有误,正确的值应该为0-255!", nullptr},
    {"WriteValue0", Op::ParameterWrite, Field::Value, 0, 8, Lands::RegisterValue, 4, kValueFormat,
     kRegisterRange, kBeyondFloat},
    {"WriteValue1", Op::ParameterWrite, Field::Value, 1, 8, Lands::RegisterValue, 4, kValueFormat,
     "你输入的值有误，正确的值范围为0.2到6!", nullptr},
    {"WriteValue2", Op::ParameterWrite, Field::Value, 2, 8, Lands::RegisterValue, 4, kValueFormat,
     "你输入的值有误，正确的1-1000!", nullptr},
    {"WriteValue3", Op::ParameterWrite, Field::Value, 3, 8, Lands::RegisterValue, 4, kValueFormat,
     kRegisterRange, kBeyondFloat},
    {"WriteValue4", Op::ParameterWrite, Field::Value, 4, 8, Lands::RegisterValue, 4, kValueFormat,
     kRegisterRange, kBeyondFloat},
    {"WriteValue5", Op::ParameterWrite, Field::Value, 5, 8, Lands::RegisterValue, 4, kValueFormat,
     kRegisterRange, kBeyondFloat},
    {"InfoStation", Op::DeviceInfo, Field::Station, 0, 8, Lands::FrameByte, 0, kStationFormat,
     kStationRange, nullptr},
}};

QLineEdit* BoxOf(const FrmMainUi& ui, const Column& c) {
    switch (c.field) {
    case Field::Station:
        return ui.txtStationID;
    case Field::Function:
        return ui.txtFunID;
    case Field::Start:
        return ui.txtStartID;
    case Field::Length:
        return ui.txtDataLength;
    case Field::Period:
        return ui.txtTimerSet;
    case Field::Present:
        return ui.txtSetID[0];
    case Field::NewAddress:
        return ui.txtSetID[1];
    case Field::Value:
        return ui.txtValue[static_cast<std::size_t>(c.setIndex)];
    }
    return nullptr;
}

// ---- The texts and the expected outcome per column ------------------------------------------

enum class Outcome { Format, Range, BeyondFloat, Accepted };

// No default: a row with a cell missing does not compile.
struct Expect {
    constexpr Expect(Outcome o, long v = 0) : outcome(o), value(v) {}
    Outcome outcome;
    long value; // for Accepted: the byte, register value or period
};

constexpr Expect F{Outcome::Format};
constexpr Expect R{Outcome::Range};
constexpr Expect X{Outcome::BeyondFloat};
constexpr Expect A(long value) {
    return {Outcome::Accepted, value};
}
// Every column refuses the text as not a number.
constexpr std::array<Expect, kColumnCount> kNotANumber{F, F, F, F, F, F, F, F, F, F, F, F, F, F, F};

struct TextRow {
    const char* name;
    QString text;
    std::array<Expect, kColumnCount> expect;
};

QString WithNul() {
    QString text = QStringLiteral("1");
    text.append(QChar(0));
    return text;
}

// The number test takes blanks around an optional sign, digits with one optional point and an
// optional exponent: nothing else. A number too large for a double is out of every range; a
// parameter value is held as a 32-bit float, negative values sent as 0.
//
// Columns: PollStation PollFunction PollStart PollLength CyclePeriod ChangePresent ChangeNew
//          WritePresent WriteValue0 WriteValue1 WriteValue2 WriteValue3 WriteValue4 WriteValue5
//          InfoStation
// A text box holds at most 32767 characters (QLineEdit's maxLength): of a million characters
// the box keeps the first 32767, so the x at the end of "999...9x" never reaches the test and
// the box holds a number too large for a double.
const std::vector<TextRow>& Texts() {
    static const std::vector<TextRow> rows{
        {"Empty", "", kNotANumber},
        {"Blanks", "   ", kNotANumber},
        {"Letters", "abc", kNotANumber},
        {"BeyondDouble", "1e309", {R, R, R, R, R, A(5), R, R, X, R, R, X, X, X, R}},
        {"BeyondDoubleNegative", "-1e309", {R, R, R, R, R, A(5), R, R, X, R, R, X, X, X, R}},
        {"Nan", "nan", kNotANumber},
        {"Inf", "inf", kNotANumber},
        {"HexC", "0x10", kNotANumber},
        {"HexBasic", "&H10", kNotANumber},
        {"FullWidthDigits", QStringLiteral("１２"), kNotANumber},
        {"CommaDecimal", "1,5", kNotANumber},
        {"TwoPoints", "2..3", kNotANumber},
        {"PlusOnly", "+", kNotANumber},
        {"MinusOnly", "-", kNotANumber},
        {"PointOnly", ".", kNotANumber},
        {"ExponentWithoutDigits", "1e", kNotANumber},
        {"MinusZero",
         "-0",
         {A(0), A(0), A(0), R, R, A(5), A(0), A(0), A(0), R, R, A(0), A(0), A(0), A(0)}},
        // Rounded down 255; to the nearest 256 (and as a float 256).
        {"JustBelow256",
         "255.9999999",
         {A(255), R, A(255), R, A(256), A(5), A(255), A(255), A(256), R, A(256), A(256), A(256),
          A(256), R}},
        {"Is256",
         "256",
         {R, R, R, R, A(256), A(5), R, R, A(256), R, A(256), A(256), A(256), A(256), R}},
        // Rounded down -1; to the nearest, halves to even, 0; a negative value is sent as 0.
        {"MinusHalf", "-0.5", {R, A(0), R, R, R, A(5), R, R, A(0), R, R, A(0), A(0), A(0), A(0)}},
        {"MillionOnes",
         QString(1'000'000, QLatin1Char('1')),
         {R, R, R, R, R, A(5), R, R, X, R, R, X, X, X, R}},
        {"MillionNinesThenX",
         QString(999'999, QLatin1Char('9')) + QLatin1Char('x'),
         {R, R, R, R, R, A(5), R, R, X, R, R, X, X, X, R}},
        {"NulInside", WithNul(), kNotANumber},
        {"Exponent",
         "1e2",
         {A(100), A(100), A(100), R, A(100), A(5), A(100), A(100), A(100), R, A(100), A(100),
          A(100), A(100), A(100)}},
        {"BlanksAround",
         " 12\t",
         {A(12), A(12), A(12), R, R, A(5), A(12), A(12), A(12), R, A(12), A(12), A(12), A(12),
          A(12)}},
        // Halves to even: 2; rounded down: 2; times 10000 for the scaling: 25000.
        {"TwoAndAHalf",
         "2.5",
         {A(2), A(2), A(2), A(2), R, A(5), A(2), A(2), A(2), A(25000), A(2), A(2), A(2), A(2),
          A(2)}},
        // To the nearest, halves to even, 65536: one more than a register holds.
        {"AboveRegister", "65535.5", {R, R, R, R, R, A(5), R, R, R, R, R, R, R, R, R}},
    };
    return rows;
}

// What the core's checks make of the column's box holding `text` and the other boxes their
// good texts: the refusal's message, or nothing when the text is accepted.
std::optional<std::string> CoreMessage(const Column& c, const std::string& text) {
    const GoodTexts good;
    const auto str = [](const QString& s) { return s.toStdString(); };
    const auto message = [](const auto& checked) -> std::optional<std::string> {
        if (const Refusal* r = std::get_if<Refusal>(&checked)) {
            return std::string(r->message());
        }
        return std::nullopt;
    };
    const auto pick = [&](Field f, const QString& goodText) {
        return c.field == f ? text : str(goodText);
    };
    switch (c.op) {
    case Op::Poll:
        return message(CheckPollInput(
            {pick(Field::Station, good.station), pick(Field::Function, good.function),
             pick(Field::Start, good.start), pick(Field::Length, good.length)}));
    case Op::Cycle:
        return message(CheckPeriod(text));
    case Op::AddressChange:
        return message(CheckAddressChange(pick(Field::Present, good.present),
                                          pick(Field::NewAddress, good.newAddress)));
    case Op::ParameterWrite:
        return message(CheckParameterWrite(
            c.setIndex, pick(Field::Value, good.values[static_cast<std::size_t>(c.setIndex)]),
            pick(Field::Present, good.present)));
    case Op::DeviceInfo:
        return message(CheckDeviceInfoAddress(text));
    }
    return std::nullopt;
}

// ---- The test --------------------------------------------------------------------------------

// What a refused operation must leave as it was.
struct Snapshot {
    QStringList boxes;
    QString command, state, counter, errCounter;
    std::int16_t recvMode;
    std::int32_t recvCount;
    bool pollEnabled, timerActive;
    int timerInterval;
    QLabel* lamp;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot Take(frmMain& w) {
    const FrmMainUi& ui = w.controls();
    Snapshot s{};
    for (QLineEdit* box : {ui.txtStationID, ui.txtFunID, ui.txtStartID, ui.txtDataLength,
                           ui.txtTimerSet, ui.txtSetID[0], ui.txtSetID[1], ui.TXTtype}) {
        s.boxes << box->text();
    }
    for (QLineEdit* box : ui.txtValue) {
        s.boxes << box->text();
    }
    s.command = ui.txtCommand->toPlainText();
    s.state = ui.txtState->toPlainText();
    s.counter = ui.lblCounter->text();
    s.errCounter = ui.lblErrCounter->text();
    s.recvMode = w.recvMode();
    s.recvCount = w.recvCount();
    s.pollEnabled = w.pollEnabled();
    s.timerActive = ui.Timer2->isActive();
    s.timerInterval = ui.Timer2->interval();
    s.lamp = ui.frontLamp();
    return s;
}

const char* MessageOf(const Column& c, Outcome o) {
    switch (o) {
    case Outcome::Format:
        return c.format;
    case Outcome::Range:
        return c.range;
    case Outcome::BeyondFloat:
        return c.beyondFloat;
    case Outcome::Accepted:
        break;
    }
    return nullptr;
}

// A fresh window on a fresh line for each cell of the table.
struct Bench {
    Bench()
        : window(MapOnly({{1, pty.slavePath()}}), nullptr,
                 [this](const Message& m) { messages.push_back(m); }) {}

    const FrmMainUi& ui() const { return window.controls(); }

    // Good texts everywhere, and a window set up as if it had worked for a while: two polls
    // and two replies on the counters, a request and a reply on show.
    void prepare() {
        const GoodTexts good;
        ui().txtStationID->setText(good.station);
        ui().txtFunID->setText(good.function);
        ui().txtStartID->setText(good.start);
        ui().txtDataLength->setText(good.length);
        ui().txtTimerSet->setText(good.period);
        ui().txtSetID[0]->setText(good.present);
        ui().txtSetID[1]->setText(good.newAddress);
        for (std::size_t i = 0; i < good.values.size(); ++i) {
            ui().txtValue[i]->setText(good.values[i]);
        }
        ui().txtCommand->setPlainText("02 03 00 00 00 01 84 39 ");
        ui().txtState->setPlainText(" 02 03 02 00 07 FD 86");
        ui().lblCounter->setText("2");
        ui().lblErrCounter->setText("2");
        frmMainProbe::setRecvCount(window, 2);
    }

    void run(const Column& c) {
        switch (c.op) {
        case Op::Poll:
            ui().comDoOnce->click();
            break;
        case Op::Cycle:
            ui().cmdOneM->click();
            break;
        case Op::AddressChange:
            ui().cmdChangeID->click();
            break;
        case Op::ParameterWrite:
            ui().cmdSet[static_cast<std::size_t>(c.setIndex)]->click();
            break;
        case Op::DeviceInfo:
            ui().Command2->click();
            break;
        }
    }

    Pty pty;
    std::vector<Message> messages;
    frmMain window;
};

void TryCell(const TextRow& row, const Column& column, Expect want) {
    Bench bench;
    const FrmMainUi& ui = bench.ui();
    bench.prepare();
    QLineEdit* box = BoxOf(ui, column);
    box->setText(row.text);
    const Snapshot before = Take(bench.window);
    const char* wantMessage = MessageOf(column, want.outcome);
    // The core's checks must agree with the table: a second look, not the expectation itself.
    EXPECT_EQ(CoreMessage(column, box->text().toStdString()),
              wantMessage ? std::optional<std::string>(wantMessage) : std::nullopt)
        << "the core's checks";

    bench.run(column);

    if (want.outcome != Outcome::Accepted) {
        ASSERT_NE(wantMessage, nullptr) << "the table names a message this box does not have";
        ASSERT_EQ(bench.messages.size(), 1U);
        EXPECT_EQ(bench.messages[0],
                  (Message{QString::fromUtf8(wantMessage), kTitle, QMessageBox::NoIcon}));
        Snapshot after = Take(bench.window);
        if (column.op == Op::Cycle) {
            // The cycle start sets both counts to 1 before it tests the period.
            EXPECT_EQ(after.counter, "1");
            EXPECT_EQ(after.errCounter, "1");
            EXPECT_EQ(after.recvCount, 1);
            after.counter = before.counter;
            after.errCounter = before.errCounter;
            after.recvCount = before.recvCount;
        }
        EXPECT_TRUE(after == before) << "a refused operation changed the window";
        ui.cmdReadAdd->click();
        EXPECT_EQ(ReadSent(bench.pty, kAddressRead.size()), kAddressRead)
            << "the refused operation sent something";
        return;
    }
    EXPECT_TRUE(bench.messages.empty()) << bench.messages.front().text.toStdString();
    if (column.lands == Lands::Period) {
        EXPECT_TRUE(ui.Timer2->isActive());
        EXPECT_EQ(ui.Timer2->interval(), want.value);
        ui.cmdStopOnce->click();
        return;
    }
    const Bytes frame = ReadSent(bench.pty, column.frameLength);
    ASSERT_EQ(frame.size(), column.frameLength);
    const long got = column.lands == Lands::RegisterValue
                         ? frame[column.at] * 256L + frame[column.at + 1]
                         : frame[column.at];
    EXPECT_EQ(got, want.value);
}

// One case per text: every box of the window tries it, each on a window of its own.
class BadInput : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BadInput, EveryBoxGivesItsMessageOrSendsItsValue) {
    const TextRow& row = Texts()[GetParam()];
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        SCOPED_TRACE(kColumns[c].name);
        TryCell(row, kColumns[c], row.expect[c]);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, BadInput, ::testing::Range<std::size_t>(0, Texts().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(Texts()[info.param].name);
                         });

} // namespace
} // namespace qv::test
