// The open and close buttons, the port list and the rate list, with their lamp and messages.

#include "window_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv::test {
namespace {

using PortHandlersTest = WindowTest;

// Another program holding the device as this tool holds it.
class Holder {
public:
    explicit Holder(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd_ >= 0) {
            flock(fd_, LOCK_EX | LOCK_NB);
        }
    }
    ~Holder() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool holds() const { return fd_ >= 0; }

private:
    int fd_;
};

void Choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
}

TEST_F(PortHandlersTest, OpenButtonOnAClosedFreePortOpensItGreen) {
    ui().Command1->click();
    ASSERT_FALSE(link().PortOpen());
    ui().cmdCom->click();
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().Settings(), "9600,N,8,1");
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PortHandlersTest, OpenButtonOnAHeldPortReportsWithTheWarningTitle) {
    ui().Command1->click();
    Holder other(pty.slavePath());
    ASSERT_TRUE(other.holds());
    ui().cmdCom->click();
    EXPECT_FALSE(link().PortOpen());
    EXPECT_EQ(ui().frontLamp(), ui().imgNotConnected);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].text, "串口已打开或被占用！");
    EXPECT_EQ(messages[0].title, "出错提示");
    EXPECT_EQ(messages[0].icon, QMessageBox::Warning);
}

TEST_F(PortHandlersTest, OpenButtonOnAnOpenPortReopensItWithTheSameSettings) {
    link().setRThreshold(7);
    ui().ImgYellow->raise();
    ui().cmdCom->click();
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().RThreshold(), 7);
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
    EXPECT_TRUE(messages.empty());
    // The reopened port still carries what the far end sends.
    link().setRThreshold(1);
    EXPECT_TRUE(reply({0x01}));
}

TEST_F(PortHandlersTest, CloseButtonAlwaysTurnsTheLampRed) {
    ui().Command1->click();
    EXPECT_FALSE(link().PortOpen());
    EXPECT_EQ(ui().frontLamp(), ui().imgNotConnected);
    ui().imgConnected->raise();
    ui().Command1->click();
    EXPECT_FALSE(link().PortOpen());
    EXPECT_EQ(ui().frontLamp(), ui().imgNotConnected);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PortHandlersTest, ChoosingTheOpenPortReopensItAndArmsThresholdOne) {
    link().setRThreshold(21);
    frmMainProbe::setPollEnabled(*window, false);
    ui().ImgYellow->raise();
    Choose(ui().Combo1, 0);
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().RThreshold(), 1);
    EXPECT_TRUE(window->pollEnabled());
    EXPECT_EQ(ui().frontLamp(), ui().ImgYellow);
}

TEST_F(PortHandlersTest, ChoosingAMissingPortLeavesItClosedWithoutAMessage) {
    frmMainProbe::setPollEnabled(*window, false);
    ui().ImgYellow->raise();
    Choose(ui().Combo1, 24);
    EXPECT_FALSE(link().PortOpen());
    EXPECT_EQ(link().CommPort(), 25);
    EXPECT_EQ(window->commNum(), 25);
    EXPECT_TRUE(window->pollEnabled());
    EXPECT_EQ(ui().frontLamp(), ui().ImgYellow);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PortHandlersTest, PortListWithNothingSelectedAsksForAPortAndLeavesItClosed) {
    ui().Combo1->setCurrentIndex(-1);
    frmMainProbe::clickPortList(*window);
    EXPECT_FALSE(link().PortOpen());
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].text, "请选择端口");
    EXPECT_EQ(messages[0].title, QString::fromUtf8(frmMain::kTitle));
    EXPECT_EQ(messages[0].icon, QMessageBox::NoIcon);
}

TEST_F(PortHandlersTest, RateOnAClosedPortOnlyChangesTheSettings) {
    ui().Command1->click();
    Choose(ui().Combo2, 3);
    EXPECT_FALSE(link().PortOpen());
    EXPECT_EQ(window->commRate(), 19200);
    EXPECT_EQ(link().Settings(), "19200,N,8,1");
    ui().cmdCom->click();
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().Settings(), "19200,N,8,1");
}

TEST_F(PortHandlersTest, RateOnAnOpenPortReopensItWithTheSameThresholds) {
    link().setRThreshold(6);
    ui().ImgYellow->raise();
    Choose(ui().Combo2, 0);
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().Settings(), "2400,N,8,1");
    EXPECT_EQ(link().RThreshold(), 6);
    EXPECT_EQ(ui().frontLamp(), ui().ImgYellow);
}

TEST_F(PortHandlersTest, TypingIntoTheListsChangesNothingButTheText) {
    for (QComboBox* list : {ui().Combo1, ui().Combo2}) {
        list->lineEdit()->clear();
    }
    QTest::keyClicks(ui().Combo1->lineEdit(), "COM9");
    QTest::keyClick(ui().Combo1->lineEdit(), Qt::Key_Return);
    QTest::keyClicks(ui().Combo2->lineEdit(), "4800");
    QTest::keyClick(ui().Combo2->lineEdit(), Qt::Key_Enter);
    EXPECT_EQ(ui().Combo1->currentText(), "COM9");
    EXPECT_EQ(ui().Combo2->currentText(), "4800");
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().CommPort(), 1);
    EXPECT_EQ(link().Settings(), "9600,N,8,1");
}

} // namespace
} // namespace qv::test
