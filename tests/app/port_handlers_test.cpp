// The open and close buttons, the port list and the rate list, with their lamp and messages.

#include "window_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

namespace qv::test {
namespace {

// The window shown and active, so that its lists open and take the mouse and the keyboard.
class PortHandlersTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
};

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

// How the user chooses an item from a list.
enum class Way { Mouse, Keyboard };

// Opens the list and chooses its item `index`: a click on the item, or (the list opened with
// Alt+Down) the arrow keys from the item in force to it and Return. Returns whether the list
// opened and closed again.
bool Choose(QComboBox* list, int index, Way way) {
    if (way == Way::Mouse) {
        list->showPopup();
    } else {
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
    }
    QAbstractItemView* view = list->view();
    if (!view->isVisible()) {
        return false;
    }
    const QModelIndex item = view->model()->index(index, list->modelColumn());
    if (way == Way::Mouse) {
        view->scrollTo(item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
    } else {
        const int from = view->currentIndex().row();
        for (int row = from; row != index; row += index > from ? 1 : -1) {
            QTest::keyClick(view, index > from ? Qt::Key_Down : Qt::Key_Up);
        }
        QTest::keyClick(view, Qt::Key_Return);
    }
    return !view->isVisible();
}

class ChoiceTest : public PortHandlersTest, public ::testing::WithParamInterface<Way> {
protected:
    bool choose(QComboBox* list, int index) { return Choose(list, index, GetParam()); }
};

TEST_F(PortHandlersTest, OpenButtonOnAClosedFreePortOpensItGreen) {
    ui().Command1->click();
    ASSERT_FALSE(link().PortOpen());
    ui().cmdCom->click();
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().Settings(), "9600,N,8,1");
    EXPECT_EQ(ui().frontLamp(), ui().imgConnected);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PortHandlersTest, OpenButtonOnAHeldPortTurnsRedThenReportsWithTheWarningTitle) {
    const QLabel* lampDuringMessage = nullptr;
    window =
        std::make_unique<frmMain>(MapOnly({{1, pty.slavePath()}}), nullptr, [&](const Message& m) {
            messages.push_back(m);
            lampDuringMessage = ui().frontLamp();
        });
    ui().Command1->click();
    ui().imgConnected->raise();
    Holder other(pty.slavePath());
    ASSERT_TRUE(other.holds());
    ui().cmdCom->click();
    EXPECT_FALSE(link().PortOpen());
    EXPECT_EQ(lampDuringMessage, ui().imgNotConnected) << "the lamp turns red before the message";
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

TEST_P(ChoiceTest, ChoosingTheOpenPortReopensItAndArmsThresholdOne) {
    link().setRThreshold(21);
    frmMainProbe::setPollEnabled(*window, false);
    ui().ImgYellow->raise();
    ASSERT_TRUE(choose(ui().Combo1, 0));
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().RThreshold(), 1);
    EXPECT_TRUE(window->pollEnabled());
    EXPECT_EQ(ui().frontLamp(), ui().ImgYellow);
}

TEST_P(ChoiceTest, ChoosingAMissingPortLeavesItClosedWithoutAMessage) {
    frmMainProbe::setPollEnabled(*window, false);
    ui().ImgYellow->raise();
    ASSERT_TRUE(choose(ui().Combo1, 24));
    EXPECT_EQ(ui().Combo1->currentText(), "COM25");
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

TEST_P(ChoiceTest, RateOnAClosedPortOnlyChangesTheSettings) {
    ui().Command1->click();
    ASSERT_TRUE(choose(ui().Combo2, 3));
    EXPECT_FALSE(link().PortOpen());
    EXPECT_EQ(window->commRate(), 19200);
    EXPECT_EQ(link().Settings(), "19200,N,8,1");
    ui().cmdCom->click();
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().Settings(), "19200,N,8,1");
}

TEST_P(ChoiceTest, RateOnAnOpenPortReopensItWithTheSameThresholds) {
    link().setRThreshold(6);
    ui().ImgYellow->raise();
    ASSERT_TRUE(choose(ui().Combo2, 0));
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().Settings(), "2400,N,8,1");
    EXPECT_EQ(link().RThreshold(), 6);
    EXPECT_EQ(ui().frontLamp(), ui().ImgYellow);
}

INSTANTIATE_TEST_SUITE_P(Ways, ChoiceTest, ::testing::Values(Way::Mouse, Way::Keyboard),
                         [](const auto& info) {
                             return info.param == Way::Mouse ? "Mouse" : "Keyboard";
                         });

// What the user does in a list's closed box, and the text the box shows afterwards ("" for the
// text it showed before).
struct BoxInputRow {
    const char* name;
    QComboBox* FrmMainUi::*list;
    const char* typed; // typed over the box's text first, or nullptr
    std::function<void(QComboBox*, QWidget* elsewhere)> then;
};

void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

// The wheel turned over the closed box, as the box receives it.
void Roll(QComboBox* list, int steps) {
    const QPoint at = list->rect().center();
    QWheelEvent wheel(at, list->mapToGlobal(at), {},
                      QPoint(0, steps * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &wheel);
}

// Typing, Return, leaving the box, the arrow keys and the wheel: none of them chooses an item, so
// the port and its settings stay as they were and a poll still goes out on the port in force.
class BoxInputTest : public PortHandlersTest, public ::testing::WithParamInterface<BoxInputRow> {};

TEST_P(BoxInputTest, ChangesNothingButTheText) {
    const BoxInputRow& row = GetParam();
    QComboBox* list = ui().*row.list;
    const QString before = list->currentText();
    QTest::mouseClick(list->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(list->lineEdit()->hasFocus());
    if (row.typed != nullptr) {
        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), row.typed);
    }
    row.then(list, ui().txtStationID);

    EXPECT_EQ(list->currentText(), row.typed != nullptr ? QString(row.typed) : before);
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().CommPort(), 1);
    EXPECT_EQ(window->commNum(), 1);
    EXPECT_EQ(link().Settings(), "9600,N,8,1");
    EXPECT_EQ(window->commRate(), 9600);
    ui().comDoOnce->click();
    EXPECT_EQ(ReadSent(pty, 9), (Bytes{0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39, 0x00}));
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
}

const auto LeaveForAnotherBox = [](QComboBox*, QWidget* elsewhere) {
    QTest::mouseClick(elsewhere, Qt::LeftButton);
    ASSERT_TRUE(elsewhere->hasFocus());
};
const auto PressReturn = [](QComboBox*, QWidget*) { Press(Qt::Key_Return); };
const auto PressEnter = [](QComboBox*, QWidget*) { Press(Qt::Key_Enter); };
const auto PressDown = [](QComboBox*, QWidget*) { Press(Qt::Key_Down); };
const auto PressUp = [](QComboBox*, QWidget*) { Press(Qt::Key_Up); };
const auto PressPageDown = [](QComboBox*, QWidget*) { Press(Qt::Key_PageDown); };
const auto RollDown = [](QComboBox* list, QWidget*) { Roll(list, -1); };
const auto RollUp = [](QComboBox* list, QWidget*) { Roll(list, 1); };

INSTANTIATE_TEST_SUITE_P(
    Rows, BoxInputTest,
    ::testing::Values(
        BoxInputRow{"PortTypedThenLeft", &FrmMainUi::Combo1, "COM5", LeaveForAnotherBox},
        BoxInputRow{"PortTypedThenReturn", &FrmMainUi::Combo1, "COM9", PressReturn},
        BoxInputRow{"PortTypedThenEnterThenLeft", &FrmMainUi::Combo1, "COM2",
                    [](QComboBox* list, QWidget* elsewhere) {
                        PressEnter(list, elsewhere);
                        LeaveForAnotherBox(list, elsewhere);
                    }},
        BoxInputRow{"PortArrowDown", &FrmMainUi::Combo1, nullptr, PressDown},
        BoxInputRow{"PortPageDownThenLeft", &FrmMainUi::Combo1, nullptr,
                    [](QComboBox* list, QWidget* elsewhere) {
                        PressPageDown(list, elsewhere);
                        LeaveForAnotherBox(list, elsewhere);
                    }},
        BoxInputRow{"PortWheel", &FrmMainUi::Combo1, nullptr, RollDown},
        BoxInputRow{"RateTypedThenLeft", &FrmMainUi::Combo2, "4800", LeaveForAnotherBox},
        BoxInputRow{"RateTypedThenEnter", &FrmMainUi::Combo2, "19200", PressEnter},
        BoxInputRow{"RateArrowUp", &FrmMainUi::Combo2, nullptr, PressUp},
        BoxInputRow{"RateWheel", &FrmMainUi::Combo2, nullptr, RollUp},
        BoxInputRow{"RateTypedNoItemThenLeft", &FrmMainUi::Combo2, "9601", LeaveForAnotherBox}),
    [](const auto& info) { return std::string(info.param.name); });

// Typing an item's text, leaving the box, then choosing that same item from the list: the choice
// counts, though the box already showed the item.
TEST_F(PortHandlersTest, ChoosingTheTypedItemAfterLeavingTheBoxRunsTheHandler) {
    QTest::mouseClick(ui().Combo2->lineEdit(), Qt::LeftButton);
    ui().Combo2->lineEdit()->selectAll();
    QTest::keyClicks(ui().Combo2->lineEdit(), "4800");
    LeaveForAnotherBox(ui().Combo2, ui().txtStationID);
    ASSERT_EQ(link().Settings(), "9600,N,8,1");
    ASSERT_TRUE(Choose(ui().Combo2, 1, Way::Keyboard));
    EXPECT_EQ(window->commRate(), 4800);
    EXPECT_EQ(link().Settings(), "4800,N,8,1");
    EXPECT_TRUE(link().PortOpen());
}

// A list opened and closed again without a choice leaves the handler unrun, also when the box is
// left afterwards with a typed item's text.
TEST_F(PortHandlersTest, ListClosedWithoutAChoiceThenLeftChangesNothing) {
    QTest::mouseClick(ui().Combo1->lineEdit(), Qt::LeftButton);
    ui().Combo1->lineEdit()->selectAll();
    QTest::keyClicks(ui().Combo1->lineEdit(), "COM5");
    ui().Combo1->showPopup();
    ASSERT_TRUE(ui().Combo1->view()->isVisible());
    QTest::keyClick(ui().Combo1->view(), Qt::Key_Down);
    QTest::keyClick(ui().Combo1->view(), Qt::Key_Escape);
    ASSERT_FALSE(ui().Combo1->view()->isVisible());
    LeaveForAnotherBox(ui().Combo1, ui().txtStationID);
    EXPECT_TRUE(link().PortOpen());
    EXPECT_EQ(link().CommPort(), 1);
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace qv::test
