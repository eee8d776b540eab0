#include "cursor_blink_rest.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 5000;
constexpr auto kRestAfter = 100ms;
// A blinking cursor is painted twice a turn: shown, then hidden.
constexpr int kBlinkPaints = 2;

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// A shown, active window whose text field has the focus, as the port list's field has it.
class CursorBlinkRestTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktopFlashTime = QApplication::cursorFlashTime();
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(QStringLiteral("COM1"), &window);
        layout->addWidget(field);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, kWaitMs));
    }
    void TearDown() override { QApplication::setCursorFlashTime(desktopFlashTime); }

    // Whether the field's cursor blinks: the field is painted again and again by itself (twice
    // a turn of the cursor), waited for with a generous bound.
    bool blinks() {
        PaintCounter counter(field);
        return QTest::qWaitFor([&] { return counter.paints >= kBlinkPaints; }, kWaitMs);
    }

    // The paints of the field over a span long enough for two turns of its cursor, once what was
    // asked for before has been painted: no paint comes unless the cursor blinks. (Nothing
    // happening cannot be waited for; a machine that is slow only makes blinks fewer.)
    int paintsOverTwoBlinks() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        PaintCounter counter(field);
        QTest::qWait(2 * desktopFlashTime);
        return counter.paints;
    }

    int desktopFlashTime = 0;
    QWidget window;
    QLineEdit* field = nullptr;
};

TEST_F(CursorBlinkRestTest, CursorStopsBlinkingOnceNobodyTypesOrClicks) {
    ASSERT_GT(desktopFlashTime, 0);
    ASSERT_TRUE(blinks()) << "the focused field's cursor does not blink to begin with";

    CursorBlinkRest rest(nullptr, kRestAfter);
    EXPECT_FALSE(rest.resting());

    ASSERT_TRUE(QTest::qWaitFor([&] { return rest.resting(); }, kWaitMs));
    EXPECT_EQ(QApplication::cursorFlashTime(), 0);
    EXPECT_EQ(paintsOverTwoBlinks(), 0);
}

struct WakeRow {
    const char* name;
    QEvent::Type type;
};

class CursorBlinkRestWakes : public CursorBlinkRestTest,
                             public ::testing::WithParamInterface<WakeRow> {};

TEST_P(CursorBlinkRestWakes, InputMakesItBlinkAgainAndItRestsAgainLater) {
    CursorBlinkRest rest(nullptr, kRestAfter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rest.resting(); }, kWaitMs));

    if (GetParam().type == QEvent::KeyPress) {
        QTest::keyClick(field, Qt::Key_End);
    } else {
        QTest::mouseClick(field, Qt::LeftButton);
    }
    EXPECT_FALSE(rest.resting());
    EXPECT_EQ(QApplication::cursorFlashTime(), desktopFlashTime);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rest.resting(); }, kWaitMs));
    EXPECT_EQ(QApplication::cursorFlashTime(), 0);
}

INSTANTIATE_TEST_SUITE_P(Input, CursorBlinkRestWakes,
                         ::testing::Values(WakeRow{"KeyPress", QEvent::KeyPress},
                                           WakeRow{"MouseButtonPress", QEvent::MouseButtonPress}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CursorBlinkRestTest, GoingAwayWhileRestingGivesTheFlashTimeBack) {
    {
        CursorBlinkRest rest(nullptr, kRestAfter);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rest.resting(); }, kWaitMs));
    }
    EXPECT_EQ(QApplication::cursorFlashTime(), desktopFlashTime);
}

} // namespace
} // namespace qv
