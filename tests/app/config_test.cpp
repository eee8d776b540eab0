// Address change and read, parameter write and device information, over a pseudo-terminal.

#include "window_fixture.h"

#include <QGroupBox>
#include <QPushButton>

#include <functional>

namespace qv::test {
namespace {

using ConfigTest = WindowTest;

// One click that must send a request: the exact bytes on the line, and the receive mode and byte
// threshold the window must have set for the answer.
struct RequestRow {
    const char* name;
    std::function<void(const FrmMainUi&)> act; // fills the boxes and clicks
    Bytes frame;
    int mode;
    // How many received bytes the link waits for before the window handles them. The device
    // information row has 16, the length of the answer built further down: 3 bytes of head, 11 of
    // text and 2 at the end.
    int threshold;
};

// WindowTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ConfigRequestTest : public WindowTest, public ::testing::WithParamInterface<RequestRow> {};

// Follows one request through everything it touches: the bytes at the other end of the
// pseudo-terminal, the command box, the emptied reply box, the armed mode and threshold, and the
// lamp.
TEST_P(ConfigRequestTest, WritesTheFrameShowsItAndArmsTheReply) {
    const RequestRow& row = GetParam();
    // The reply box and the lamp are first put into states the request must change, so that the
    // checks below cannot pass on what was there before.
    ui().txtState->setPlainText(" 01 02");
    ui().ImgYellow->raise();
    row.act(ui());
    EXPECT_EQ(ReadSent(pty, row.frame.size()), row.frame);
    EXPECT_TRUE(messages.empty());
    // Each byte is shown as two hex digits and a space, so the 8 bytes of an address read make 24
    // characters, the last one a space.
    EXPECT_EQ(ui().txtCommand->toPlainText().size(), static_cast<int>(row.frame.size() * 3));
    EXPECT_EQ(ui().txtCommand->toPlainText(), window->cmdText());
    EXPECT_EQ(ui().txtState->toPlainText(), "");
    EXPECT_EQ(window->recvMode(), row.mode);
    EXPECT_EQ(link().RThreshold(), row.threshold);
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
}

// Types the device's present address and a value, then clicks the button with the same index as
// the value's box. In the rows below that index is also the low byte of the register: 1, 2 and 5
// write to 0A 01, 0A 02 and 0A 05.
void SetValue(const FrmMainUi& ui, int index, const char* present, const char* value) {
    ui.txtSetID[0]->setText(present);
    ui.txtValue[static_cast<std::size_t>(index)]->setText(value);
    ui.cmdSet[static_cast<std::size_t>(index)]->click();
}

// The scaling is sent times 10000: 0.2 becomes 2000, which is 07 D0, and 1 becomes 10000, which is
// 27 10. The offset goes out as typed, 500 being 01 F4. A negative maximum is not refused but sent
// as 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigRequestTest,
    ::testing::Values(RequestRow{"AddressChange_00101000000102000507A02",
                                 [](const FrmMainUi& ui) {
                                     // The frame starts with address 0 and carries only the new
                                     // address, 00 05, so the present one is not sent. It has to
                                     // be a number, but 300 passes here although a parameter write
                                     // refuses 256.
                                     ui.txtSetID[0]->setText("300");
                                     ui.txtSetID[1]->setText("5");
                                     ui.cmdChangeID->click();
                                 },
                                 {0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05, 0x7A, 0x02},
                                 5,
                                 6},
                      RequestRow{"AddressRead_FA0300000001_9181",
                                 [](const FrmMainUi& ui) { ui.cmdReadAdd->click(); },
                                 {0xFA, 0x03, 0x00, 0x00, 0x00, 0x01, 0x91, 0x81},
                                 6,
                                 6},
                      RequestRow{"Scaling0_2_01060A0107D0_D87E",
                                 [](const FrmMainUi& ui) { SetValue(ui, 1, "1", "0.2"); },
                                 {0x01, 0x06, 0x0A, 0x01, 0x07, 0xD0, 0xD8, 0x7E},
                                 6,
                                 6},
                      RequestRow{"Scaling1_01060A012710_C1EE",
                                 [](const FrmMainUi& ui) { SetValue(ui, 1, "1", "1"); },
                                 {0x01, 0x06, 0x0A, 0x01, 0x27, 0x10, 0xC1, 0xEE},
                                 6,
                                 6},
                      RequestRow{"Offset500_01060A0201F4_2BC5",
                                 [](const FrmMainUi& ui) { SetValue(ui, 2, "1", "500"); },
                                 {0x01, 0x06, 0x0A, 0x02, 0x01, 0xF4, 0x2B, 0xC5},
                                 6,
                                 6},
                      RequestRow{"MaximumMinus3SentAs0_01060A050000_9A13",
                                 [](const FrmMainUi& ui) { SetValue(ui, 5, "1", "-3"); },
                                 {0x01, 0x06, 0x0A, 0x05, 0x00, 0x00, 0x9A, 0x13},
                                 6,
                                 6},
                      RequestRow{"DeviceInfo_022600000005_C83D",
                                 [](const FrmMainUi& ui) {
                                     ui.txtStationID->setText("2");
                                     ui.Command2->click();
                                 },
                                 {0x02, 0x26, 0x00, 0x00, 0x00, 0x05, 0xC8, 0x3D},
                                 7,
                                 16}),
    [](const auto& info) { return std::string(info.param.name); });

// A station address with a fraction is rounded, and a half goes to the even neighbour: 3.5 gives 4
// and 2.5 gives 2. Both values are needed, since rounding halves up would also turn 3.5 into 4.
TEST_F(ConfigTest, DeviceInfoAddressRoundsHalvesToEven) {
    ui().txtStationID->setText("3.5");
    ui().Command2->click();
    const Bytes sent = ReadSent(pty, 8);
    // Fatal, because the next line indexes the bytes and a short read would leave nothing there.
    ASSERT_EQ(sent.size(), 8U);
    EXPECT_EQ(sent[0], 4);
    ui().txtStationID->setText("2.5");
    ui().Command2->click();
    EXPECT_EQ(ReadSent(pty, 8).at(0), 2);
}

// One input that must be refused and the full text of the message the user then sees.
struct RefusalRow {
    const char* name;
    std::function<void(const FrmMainUi&)> act;
    const char* message;
};

class ConfigRefusalTest : public WindowTest, public ::testing::WithParamInterface<RefusalRow> {};

// A refusal must have no effect besides its message, so a good request is made first and
// everything it left behind has to survive the refused one.
TEST_P(ConfigRefusalTest, ShowsOneMessageSendsNothingChangesNothing) {
    const RefusalRow& row = GetParam();
    // Leaves a known state: mode 6, threshold 6 and a filled command box. Its 8 bytes are read off
    // the line at once, or they would be taken for something the refused click had sent.
    ui().cmdReadAdd->click();
    ASSERT_EQ(ReadSent(pty, 8).size(), 8U);
    ui().txtState->setPlainText(" FA 03");
    const QString command = ui().txtCommand->toPlainText();
    row.act(ui());
    // Comparing the whole list also fails when a second message follows the first.
    EXPECT_EQ(messageTexts(), QStringList{QString::fromUtf8(row.message)});
    EXPECT_EQ(messages.at(0).icon, QMessageBox::NoIcon);
    EXPECT_TRUE(SentWithin(pty).empty());
    EXPECT_EQ(ui().txtCommand->toPlainText(), command);
    EXPECT_EQ(ui().txtState->toPlainText(), " FA 03");
    EXPECT_EQ(window->recvMode(), 6);
    EXPECT_EQ(link().RThreshold(), 6);
}

// Returns the action for a row. The captured pointers are copied and outlive this call because the
// rows pass string literals.
auto ChangeAddress(const char* present, const char* next) {
    return [=](const FrmMainUi& ui) {
        ui.txtSetID[0]->setText(present);
        ui.txtSetID[1]->setText(next);
        ui.cmdChangeID->click();
    };
}

auto WriteValue(int index, const char* present, const char* value) {
    return [=](const FrmMainUi& ui) { SetValue(ui, index, present, value); };
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigRefusalTest,
    ::testing::Values(
        RefusalRow{"PresentAddressLetters", ChangeAddress("abc", "x"),
                   "你输入的原设备地址格式有误!"},
        RefusalRow{"NewAddressLetter", ChangeAddress("1", "x"), "你输入的目标设备地址格式有误!"},
        RefusalRow{"NewAddressEmpty", ChangeAddress("1", ""), "你输入的目标设备地址格式有误!"},
        RefusalRow{"NewAddress256", ChangeAddress("1", "256"),
                   "你输入的目标设备地址格式有误,正确的值应该为0-255!"},
        RefusalRow{"NewAddressNegative", ChangeAddress("1", "-1"),
                   "你输入的目标设备地址格式有误,正确的值应该为0-255!"},
        RefusalRow{"ScalingLetters", WriteValue(1, "1", "abc"),
                   "你输入的值有误，请输入0-9的数据，不能含字母！"},
        RefusalRow{"ScalingEmpty", WriteValue(1, "1", ""),
                   "你输入的值有误，请输入0-9的数据，不能含字母！"},
        RefusalRow{"Scaling0_19", WriteValue(1, "1", "0.19"),
                   "你输入的值有误，正确的值范围为0.2到6!"},
        RefusalRow{"Scaling6_01", WriteValue(1, "1", "6.01"),
                   "你输入的值有误，正确的值范围为0.2到6!"},
        RefusalRow{"Offset0_5", WriteValue(2, "1", "0.5"), "你输入的值有误，正确的1-1000!"},
        RefusalRow{"Offset1000_5", WriteValue(2, "1", "1000.5"), "你输入的值有误，正确的1-1000!"},
        RefusalRow{"Maximum65536", WriteValue(5, "1", "65536"),
                   "你输入的值有误，正确的值范围为0到65535!"},
        RefusalRow{"ValueBeyondFloat", WriteValue(0, "1", "1e39"),
                   "你输入的值有误，超出了单精度浮点数的范围!"},
        RefusalRow{"ParameterAddressLetters", WriteValue(3, "abc", "7"),
                   "你输入的原设备地址格式有误!"},
        RefusalRow{"ParameterAddress256", WriteValue(3, "256", "7"),
                   "你输入的原设备地址格式有误,正确的值应该为0-255!"},
        RefusalRow{"DeviceInfoStationLetters",
                   [](const FrmMainUi& ui) {
                       ui.txtStationID->setText("abc");
                       ui.Command2->click();
                   },
                   "你输入的设备地址格式有误!"},
        RefusalRow{"DeviceInfoStation255_5",
                   [](const FrmMainUi& ui) {
                       // Rounding a half to even would make this 256, one more than an address
                       // byte holds.
                       ui.txtStationID->setText("255.5");
                       ui.Command2->click();
                   },
                   "你输入的设备地址格式有误,正确的值应该为0-255!"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the port closed a request still fills the command box and arms the reply, but nothing
// reaches the line. The red lamp alone reports it, without a message box.
TEST_F(ConfigTest, ClosedPortShowsTheTextArmsTheReplyAndTurnsRed) {
    ui().Command1->click();
    // Brings the connected lamp to the front again, so that the red one seen below must come from
    // the read request.
    ui().imgConnected->raise();
    ui().cmdReadAdd->click();
    EXPECT_EQ(ui().txtCommand->toPlainText(), "FA 03 00 00 00 01 91 81 ");
    EXPECT_EQ(window->recvMode(), 6);
    EXPECT_EQ(link().RThreshold(), 6);
    EXPECT_EQ(ui().frontLamp(), ui().imgNotConnected);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(SentWithin(pty).empty());
}

// Three requests on one window, each answered before the next is made, because the mode armed by
// the latest request decides how received bytes are read. An address that arrives goes into both
// the configuration box and the station box.
TEST_F(ConfigTest, RepliesFillTheAddressBoxesAndTheDeviceText) {
    ui().txtSetID[1]->setText("7");
    ui().cmdChangeID->click();
    ASSERT_EQ(ReadSent(pty, 11).size(), 11U);
    ASSERT_TRUE(reply({0x07, 0x10, 0x10, 0x07, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(ui().txtSetID[0]->text(), "7");
    EXPECT_EQ(ui().txtStationID->text(), "7");

    ui().cmdReadAdd->click();
    ASSERT_EQ(ReadSent(pty, 8).size(), 8U);
    // Six bytes, exactly the threshold the address read has armed; 0x0C is the address 12 expected
    // in the boxes.
    ASSERT_TRUE(reply({0x0C, 0x03, 0x02, 0x00, 0x0C, 0x00}));
    EXPECT_EQ(ui().txtSetID[0]->text(), "12");
    EXPECT_EQ(ui().txtStationID->text(), "12");

    // The station box now holds the 12 from the previous reply, which is why the answer below
    // starts with 0x0C.
    ui().Command2->click();
    ASSERT_EQ(ReadSent(pty, 8).size(), 8U);
    const std::string info = "QV2716E-V10";
    // The third byte is the length of the text that follows: 0x0B for the 11 characters of the
    // device name.
    Bytes answer = {0x0C, 0x26, 0x0B};
    answer.insert(answer.end(), info.begin(), info.end());
    answer.insert(answer.end(), {0x00, 0x00});
    ASSERT_TRUE(reply(answer));
    EXPECT_EQ(ui().TXTtype->text(), "QV2716E-V10");
}

// click() also works on a hidden button as long as it is enabled, so the operations can be run
// here without showing anything. Their handlers must not bring the controls into view.
TEST_F(ConfigTest, HiddenControlsStayHiddenAfterTheirOperations) {
    ui().cmdReadAdd->click();
    ui().cmdSet[3]->click();
    ui().Command2->click();
    // Three requests of 8 bytes each; they are only taken off the line, not compared.
    ReadSent(pty, 24);
    // isHidden() asks whether the control itself was hidden, which is stricter than not being
    // visible because its parent is not shown.
    EXPECT_TRUE(ui().cmdReadAdd->isHidden());
    EXPECT_TRUE(ui().Frame3->isHidden());
    EXPECT_TRUE(ui().cmdSet[0]->isHidden());
    EXPECT_TRUE(ui().cmdSet[4]->isHidden());
}

} // namespace
} // namespace qv::test
