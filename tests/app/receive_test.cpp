// The communication event: count, dump, decoding into the boxes, green lamp.

#include "window_fixture.h"

#include "crc16.h"

#include <QPushButton>

#include <limits>

namespace qv::test {
namespace {

// A reply with its two check bytes, low-order byte first.
Bytes WithCrc(Bytes payload) {
    AppendCrc(payload);
    return payload;
}

class ReceiveTest : public WindowTest {
protected:
    // A poll sent with the boxes as they stand, read off the line.
    void poll() {
        ui().comDoOnce->click();
        ASSERT_EQ(ReadSent(pty, 9).size(), 9U);
    }
};

TEST_F(ReceiveTest, PollReplyShowsTheWindSpeedDumpAndGreenLamp) {
    ui().txtDataLength->setText("2");
    poll();
    QPalette red = ui().txtValue[0]->palette();
    red.setColor(QPalette::Text, Qt::red);
    ui().txtValue[0]->setPalette(red);
    ASSERT_TRUE(reply(WithCrc({0x02, 0x03, 0x04, 0x00, 0x7B, 0xFF, 0xFF})));
    EXPECT_EQ(ui().txtValue[0]->text(), "123");
    EXPECT_EQ(ui().txtValue[1]->text(), "0.0000");
    EXPECT_EQ(ui().txtValue[0]->palette().color(QPalette::Text), QColor(Qt::black));
    const QString dump = ui().txtState->toPlainText();
    EXPECT_EQ(dump.size(), 27);
    EXPECT_TRUE(dump.startsWith(" 02 03 04 00 7B FF FF "));
    EXPECT_EQ(ui().lblErrCounter->text(), "1");
    EXPECT_EQ(window->recvCount(), 1);
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
}

TEST_F(ReceiveTest, StartAddressIsReadWhenTheReplyIsDecoded) {
    ui().txtDataLength->setText("4");
    poll();
    ui().txtStartID->setText("2"); // changed after the request went out
    ASSERT_TRUE(reply(WithCrc({0x02, 0x03, 0x08, 0x00, 0x05, 0x03, 0xE8, 0x00, 0x09, 0x00, 0x01})));
    EXPECT_EQ(ui().txtValue[0]->text(), "0");
    EXPECT_EQ(ui().txtValue[2]->text(), "5");
    EXPECT_EQ(ui().txtValue[3]->text(), "10.00");
    EXPECT_EQ(ui().txtValue[4]->text(), "9");
}

TEST_F(ReceiveTest, WrongCrcAndOtherAddressAreDecodedAllTheSame) {
    poll();
    ASSERT_TRUE(reply({0x09, 0x03, 0x02, 0x01, 0x00, 0xDE, 0xAD}));
    EXPECT_EQ(ui().txtValue[0]->text(), "256");
    EXPECT_EQ(ui().txtState->toPlainText(), " 09 03 02 01 00 DE AD");
}

TEST_F(ReceiveTest, TwoRepliesInOneReadDecodeTheFirstOnly) {
    poll();
    link().setRThreshold(14); // both replies are waiting when the event comes
    Bytes two = WithCrc({0x02, 0x03, 0x02, 0x00, 0x11});
    const Bytes second = WithCrc({0x02, 0x03, 0x02, 0x00, 0x22});
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(reply(two));
    EXPECT_EQ(ui().txtValue[0]->text(), "17");
    EXPECT_EQ(ui().txtState->toPlainText().size(), 42);
}

TEST_F(ReceiveTest, EventOtherThanReceiveOnlyCounts) {
    link().setRThreshold(0);
    ui().ImgYellow->raise();
    QSignalSpy handled(window.get(), &frmMain::replyHandled);
    pty.write(Bytes(SerialLink::kInBufferSize + 100, 0x55));
    ASSERT_TRUE(PumpUntil([&] { return handled.count() > 0; }));
    EXPECT_EQ(link().CommEvent(), comm_event::kNone);
    EXPECT_GE(ui().lblErrCounter->text().toInt(), 1);
    EXPECT_EQ(ui().txtState->toPlainText(), "");
    EXPECT_EQ(ui().txtValue[0]->text(), "0");
    EXPECT_EQ(ui().frontLamp(), ui().ImgYellow);
}

TEST_F(ReceiveTest, CountStaysAtItsLargestValue) {
    frmMainProbe::setRecvCount(*window, std::numeric_limits<std::int32_t>::max());
    ASSERT_TRUE(reply({0x01}));
    EXPECT_EQ(window->recvCount(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(ui().lblErrCounter->text(), "2147483647");
}

TEST_F(ReceiveTest, NextRequestDiscardsBytesLeftFromTheLastReply) {
    poll();
    link().setRThreshold(0);
    pty.write(Bytes{0xEE, 0xEE, 0xEE});
    // In the window's buffer before the next request, as a late reply's bytes would be.
    ASSERT_TRUE(PumpUntil([&] { return link().InBufferCount() == 3; }));
    poll(); // resets the input, so the stale bytes never reach the decoder
    ASSERT_TRUE(reply(WithCrc({0x02, 0x03, 0x02, 0x00, 0x2A})));
    EXPECT_EQ(ui().txtValue[0]->text(), "42");
    EXPECT_FALSE(ui().txtState->toPlainText().contains("EE"));
}

} // namespace
} // namespace qv::test
