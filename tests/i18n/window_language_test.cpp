// The window, its messages and the extras in English; in either language the same bytes on the
// wire, the same figures and the same log.

#include "crc16.h"
#include "data_log_window.h"
#include "event_pump.h"
#include "frm_main.h"
#include "input_checks.h"
#include "link_frames.h"
#include "link_stats_window.h"
#include "message_box_meeting.h"
#include "service_extras.h"
#include "test_pty.h"
#include "ui_texts.h"
#include "wind_trend_window.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// The port list's handler, run as a choice of no item would run it.
struct frmMainProbe {
    static void clickPortList(frmMain& w) { w.Combo1_Click(); }
};

namespace test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Every port names no device, except COM1 when a device is given.
PortMap Ports(const std::string& com1 = {}) {
    PortMap map;
    for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
        map.map(n, QStringLiteral("/nonexistent/qv2716e-i18n/ttyMissing") + QString::number(n));
    }
    // With no path COM1 stays missing like the rest, so the window finds no device to open.
    if (!com1.empty()) {
        map.map(1, QString::fromStdString(com1));
    }
    return map;
}

// Takes the frame by value, so a list of bytes can be written in the call and the finished frame
// handed straight on.
Bytes WithCrc(Bytes frame) {
    AppendCrc(frame);
    return frame;
}

// The window in a language on a pseudo-terminal as COM1, with the extras; the messages of both
// are captured instead of shown.
class WindowInLanguage {
public:
    // Both handlers hold the address of this object, which must therefore stay where it is; the
    // LanguageScope member, which cannot be copied, sees to that.
    explicit WindowInLanguage(UiLanguage language)
        : language_(language), window(Ports(pty.slavePath()), nullptr,
                                      [this](const Message& m) { messages.push_back(m); }),
          extras(window, [this](const Message& m) { messages.push_back(m); }) {}

    const FrmMainUi& ui() const { return window.controls(); }

    // The spy is set up before the bytes are written, so the signal cannot be missed. The result
    // is false when no reply was handled in the time allowed.
    bool reply(const Bytes& bytes) {
        QSignalSpy handled(&window, &frmMain::replyHandled);
        pty.write(bytes);
        return PumpUntil([&] { return handled.count() > 0; });
    }

    // The order of the members matters. The language is set before the window builds its texts,
    // the terminal exists before its path goes into the port map, and the messages outlive the
    // window and the extras that add to them.
    LanguageScope language_;
    Pty pty;
    std::vector<Message> messages;
    frmMain window;
    ServiceExtras extras;
};

// Returns the offending texts and not just a yes or no, so that a failure names them.
QStringList WithCjk(const QStringList& texts) {
    QStringList found;
    for (const QString& t : texts) {
        if (HasCjk(t)) {
            found << t;
        }
    }
    return found;
}

TEST(EnglishWindow, NoChineseLeftInTheWindowItsMenuOrTheExtras) {
    WindowInLanguage w(UiLanguage::English);
    w.ui().comDoOnce->click();
    // The request is read off the line first, so the reply below answers a poll that has really
    // gone out.
    ASSERT_EQ(ReadFromLine(w.pty, 9, 3s).size(), 9U);
    // The reply repeats the station 2 and the function 3 of the request, then gives a count of 2
    // bytes and the value 0x003F, which is 63.
    ASSERT_TRUE(w.reply(WithCrc({0x02, 0x03, 0x02, 0x00, 0x3F})));
    // Every extra window, in each of its states.
    QTemporaryDir dir;
    // Logging starts before the texts are gathered, so the log window is seen while it runs and
    // again after stopLogging.
    w.extras.startLogging(dir.filePath(QStringLiteral("log.csv")));
    QStringList texts = ShownTexts(&w.window);
    for (QWidget* extra : std::initializer_list<QWidget*>{
             &w.extras.trendWindow(), &w.extras.dataLogWindow(), &w.extras.statisticsWindow()}) {
        extra->show();
        texts << ShownTexts(extra);
    }
    w.extras.stopLogging();
    texts << ShownTexts(&w.extras.dataLogWindow());
    // The statistics were gathered with a reply counted; the reset brings up the texts of the
    // empty state as well.
    w.extras.statisticsWindow().resetButton()->click();
    texts << ShownTexts(&w.extras.statisticsWindow());
    // Guards against a walk that finds next to nothing, which would pass the check below without
    // having looked at the window.
    ASSERT_GT(texts.size(), 50);
    EXPECT_EQ(WithCjk(texts), QStringList{});
    // Captured messages are not among the widgets' texts, so one that came up unnoticed has to be
    // ruled out here.
    EXPECT_TRUE(w.messages.empty());
}

TEST(EnglishWindow, ExceptionCodesAreNamedInEnglish) {
    const LanguageScope english(UiLanguage::English);
    // The counter is an int because a std::uint8_t can never exceed 0xFF and the loop would not
    // end.
    for (int code = 0; code <= 0xFF; ++code) {
        const QString name = ExceptionName(static_cast<std::uint8_t>(code));
        EXPECT_FALSE(HasCjk(name)) << name.toStdString();
        // The name must begin with the code as two hexadecimal digits and a blank, so 10 gives "0a
        // "; capital digits are accepted too.
        EXPECT_TRUE(name.startsWith(QString::fromLatin1("%1 ").arg(code, 2, 16, QLatin1Char('0')),
                                    Qt::CaseInsensitive))
            << name.toStdString();
    }
}

// A message the window or the extras show, and how it is brought about.
struct MessageRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters and digits.
    const char* name;
    // Runs on a fresh window and has to bring up exactly one message before it returns.
    std::function<void(WindowInLanguage&)> cause;
    const char* text;
    const char* title; // nullptr: the window's title
    QMessageBox::Icon icon;
    bool wholeText = true; // false: the text starts so, and the system's words follow
};

// Without this GoogleTest would print the row as raw bytes.
void PrintTo(const MessageRow& row, std::ostream* os) {
    *os << row.name;
}

class EnglishMessage : public ::testing::TestWithParam<MessageRow> {};

TEST_P(EnglishMessage, IsShownInEnglishUnderTheEnglishTitle) {
    const MessageRow& row = GetParam();
    WindowInLanguage w(UiLanguage::English);
    row.cause(w);
    // Has to stop the test, since front() of an empty list is undefined; it also catches a message
    // that is shown twice.
    ASSERT_EQ(w.messages.size(), 1U);
    const Message& m = w.messages.front();
    if (row.wholeText) {
        EXPECT_EQ(m.text, QString::fromUtf8(row.text));
    } else {
        EXPECT_TRUE(m.text.startsWith(QString::fromUtf8(row.text))) << m.text.toStdString();
    }
    // Taken from the window itself, so these rows hold the message to the title the user sees; the
    // check for Chinese below keeps both from being wrong together.
    const QString title = row.title ? QString::fromUtf8(row.title) : w.window.windowTitle();
    EXPECT_EQ(m.title, title);
    EXPECT_FALSE(HasCjk(m.title)) << m.title.toStdString();
    EXPECT_EQ(m.icon, row.icon);
}

void Type(QLineEdit* box, const char* text) {
    box->setText(QString::fromUtf8(text));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EnglishMessage,
    ::testing::Values(
        MessageRow{"ClosedPortPoll",
                   [](WindowInLanguage& w) {
                       // Without this first click the same poll would go out on the line, as it
                       // does in the test of the window's texts.
                       w.ui().Command1->click();
                       w.ui().comDoOnce->click();
                   },
                   "The port is not open; check whether another program is using it", nullptr,
                   QMessageBox::NoIcon},
        MessageRow{"FailedOpen",
                   [](WindowInLanguage& w) {
                       w.ui().Combo1->setCurrentIndex(1); // COM2, missing
                       frmMainProbe::clickPortList(w.window);
                       w.ui().cmdCom->click();
                   },
                   "The port is already open or in use!", "Error", QMessageBox::Warning},
        MessageRow{"NoPortChosen",
                   [](WindowInLanguage& w) {
                       // An index of -1 leaves the list with nothing chosen, which the handler
                       // then meets.
                       w.ui().Combo1->setCurrentIndex(-1);
                       frmMainProbe::clickPortList(w.window);
                   },
                   "Please choose a port", nullptr, QMessageBox::NoIcon},
        MessageRow{"StationNotANumber",
                   [](WindowInLanguage& w) {
                       Type(w.ui().txtStationID, "abc");
                       w.ui().comDoOnce->click();
                   },
                   "The device address you entered is not a number!", nullptr, QMessageBox::NoIcon},
        MessageRow{"CountOutOfRange",
                   [](WindowInLanguage& w) {
                       // The first count above the permitted 1 to 8.
                       Type(w.ui().txtDataLength, "9");
                       w.ui().comDoOnce->click();
                   },
                   "The count you entered is wrong; it must be 1-8!", nullptr, QMessageBox::NoIcon},
        MessageRow{"PeriodNotANumberNamesTheRealRange",
                   [](WindowInLanguage& w) {
                       // Begins with a digit but is no number as a whole, so reading only the
                       // leading 1 would not be enough to refuse it.
                       Type(w.ui().txtTimerSet, "1s");
                       w.ui().cmdOneM->click();
                   },
                   "The period you entered is wrong; it must be a number from 50 to 60000!",
                   nullptr, QMessageBox::NoIcon},
        MessageRow{"NewAddressOutOfRange",
                   [](WindowInLanguage& w) {
                       // Above 255, the highest address the message allows.
                       Type(w.ui().txtSetID[1], "300");
                       w.ui().cmdChangeID->click();
                   },
                   "The new address you entered is wrong; it must be 0-255!", nullptr,
                   QMessageBox::NoIcon},
        MessageRow{"LogFileCannotBeOpened",
                   [](WindowInLanguage& w) {
                       // The folder does not exist, so the open must fail. The reason at the end
                       // is the system's wording, hence only the start is compared. If the message
                       // never comes, the wait runs out and the count of messages fails the test.
                       w.extras.startLogging(QStringLiteral("/nonexistent/qv2716e-i18n/log.csv"));
                       // The log's file is opened on its own thread; the message follows.
                       PumpUntil([&] { return !w.messages.empty(); }, 10s);
                   },
                   "Cannot open the data log file: check that the folder exists and the file is "
                   "writable!\nFile: /nonexistent/qv2716e-i18n/log.csv\nReason: ",
                   nullptr, QMessageBox::NoIcon, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The real modal box: English title and text, one OK button.
TEST(EnglishMessageBox, ClosedPortPollShowsTheEnglishBox) {
    const LanguageScope english(UiLanguage::English);
    // No message handler is given here, so the window shows a real box, and with COM1 missing as
    // well the poll meets a closed port.
    frmMain window(Ports());
    QString text;
    QString title;
    // The texts are copied out inside the callback, while the box is still up.
    MeetMessageBox(window.controls().comDoOnce, [&](QMessageBox& box) {
        text = box.text();
        title = box.windowTitle();
    });
    EXPECT_EQ(text, "The port is not open; check whether another program is using it");
    EXPECT_EQ(title, "QV2716E Wind Speed Sensor Tool V2014.12");
}

// What a user and a log reader get from one poll and its reply; the language must change none
// of it.
struct Outcome {
    Bytes sent;
    // In the order PollOnce puts them in; index 2 is the first value box, which the comparison
    // relies on.
    QStringList shown;
    QStringList logLines;
};

// Returns a value, so it can only use EXPECT: after a failure it carries on and hands back what it
// has.
Outcome PollOnce(UiLanguage language) {
    WindowInLanguage w(language);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("log.csv"));
    w.extras.startLogging(log);
    // Asks for two values, which is why the reply below carries 4 data bytes: 0x003F is 63 and
    // 0x2710 is 10000.
    Type(w.ui().txtDataLength, "2");
    w.ui().comDoOnce->click();
    Outcome out;
    out.sent = ReadFromLine(w.pty, 9, 3s);
    EXPECT_TRUE(w.reply(WithCrc({0x02, 0x03, 0x04, 0x00, 0x3F, 0x27, 0x10})));
    const FrmMainUi& ui = w.ui();
    // The lamp in front is recorded by its object name, which is the same in both languages.
    out.shown << ui.txtCommand->toPlainText() << ui.txtState->toPlainText()
              << ui.txtValue[0]->text() << ui.txtValue[1]->text() << ui.lblErrCounter->text()
              << ui.lblCounter->text() << ui.Combo1->currentText() << ui.Combo2->currentText()
              << ui.frontLamp()->objectName();
    // The log is written apart from the window, so the line is waited for before logging stops and
    // the file is read.
    EXPECT_TRUE(PumpUntil([&] { return w.extras.logger().lines() == 1; }, 10s));
    w.extras.stopLogging();
    QFile file(log);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    out.logLines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    return out;
}

TEST(BothLanguages, SendShowAndLogTheSame) {
    const Outcome chinese = PollOnce(UiLanguage::Chinese);
    const Outcome english = PollOnce(UiLanguage::English);
    // Station 2, function 3, start 0 and count 2, then the CRC C4 38 and one zero byte: the 9
    // bytes that PollOnce reads. Only the Chinese run is held to fixed bytes; the English one must
    // equal it.
    EXPECT_EQ(chinese.sent, (Bytes{0x02, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x38, 0x00}));
    EXPECT_EQ(english.sent, chinese.sent);
    EXPECT_EQ(english.shown, chinese.shown);
    // The value 0x003F in decimal. Equal lists alone would also pass if both runs had shown
    // nothing.
    EXPECT_EQ(chinese.shown.at(2), "63");
    // A machine reads the log: one header, one vocabulary, whatever the window's language.
    ASSERT_GE(english.logLines.size(), 2);
    EXPECT_EQ(english.logLines.at(0),
              "time,kind,request,reply,crc_correct,address,function,wind_speed,response_ms");
    EXPECT_EQ(chinese.logLines.at(0), english.logLines.at(0));
    // Only the kind of the row is checked, as the time and the response time differ from run to
    // run.
    EXPECT_TRUE(english.logLines.at(1).contains(",reply,")) << english.logLines.at(1).toStdString();
}

} // namespace
} // namespace test
} // namespace qv
