// The window's own message boxes: modal, exact text, title and icon, one OK button.

#include "message_box_meeting.h"
#include "window_fixture.h"

#include <QMessageBox>
#include <QPushButton>

#include <functional>
#include <optional>

namespace qv::test {
namespace {

// Drives the real modal boxes that the window opens when a poll or an open request finds no usable
// port. BoxOf clicks the given button and copies what the box shows into a SeenBox before OK
// closes it, so the tests compare plain values after the box is gone. The optional callback
// samples the window while the box is still up, which separates what happens before the message
// from what follows it.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*>::size_type buttons = 0;
    bool ok = false;
};

// Clicks a button of the window, then looks at the modal box it opens (and runs `whileOpen`)
// and closes it with OK.
std::optional<SeenBox> BoxOf(QPushButton* button, const std::function<void()>& whileOpen = {}) {
    // Stays empty unless the callback meets a box, so each test asserts has_value() before reading
    // a field.
    std::optional<SeenBox> seen;
    MeetMessageBox(button, [&](QMessageBox& box) {
        seen = SeenBox{box.text(), box.windowTitle(), box.icon(), box.buttons().size(),
                       box.button(QMessageBox::Ok) != nullptr};
        if (whileOpen) {
            whileOpen();
        }
    });
    return seen;
}

TEST(RealMessageBox, ClosedPortPollShowsThePlainBoxWithTheWindowTitle) {
    frmMain window(MapOnly({}));
    const QLabel* lampWhileOpen = nullptr;
    bool pollEnabledWhileOpen = false;
    // Both values must be taken inside the callback: once BoxOf returns, the lamp is already red
    // and polling is off.
    const std::optional<SeenBox> box = BoxOf(window.controls().comDoOnce, [&] {
        lampWhileOpen = window.controls().frontLamp();
        pollEnabledWhileOpen = window.pollEnabled();
    });
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(lampWhileOpen, window.controls().imgConnected);
    EXPECT_TRUE(pollEnabledWhileOpen);
    EXPECT_EQ(window.controls().frontLamp(), window.controls().imgNotConnected);
    EXPECT_FALSE(window.pollEnabled());
    EXPECT_EQ(box->text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(box->title, "QV2716E风速传感器工具软件 V2014.12");
    EXPECT_EQ(box->icon, QMessageBox::NoIcon);
    // The count together with `ok` pins the box to a single button, and that button is OK.
    EXPECT_EQ(box->buttons, 1);
    EXPECT_TRUE(box->ok);
    EXPECT_FALSE(window.messageOpen());
}

TEST(RealMessageBox, FailedOpenShowsTheWarningBoxTitledAsAnError) {
    frmMain window(MapOnly({}));
    const std::optional<SeenBox> box = BoxOf(window.controls().cmdCom);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, "串口已打开或被占用！");
    EXPECT_EQ(box->title, "出错提示");
    EXPECT_EQ(box->icon, QMessageBox::Warning);
    EXPECT_EQ(box->buttons, 1);
}

} // namespace
} // namespace qv::test
