/*
 * Checks the main window that FrmMainUi builds against tables of expected widgets, written in
 * twips. LayoutTest builds a new window for each test; the table-driven tests walk the rows, reach
 * the live widget through a member accessor and compare its properties with the row. Further tests
 * cover what the tables leave out: combo text, stacking order, painted colours, the lamp, the
 * timer and the window itself. Adding or renaming a control means changing its row too, because
 * one test compares the table names with the placed widgets in both directions.
 */
#include "frm_main_ui.h"
#include "line_control.h"

#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>

// Readable failure messages for the Qt values compared below.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// GoogleTest finds these printers through the namespace of the argument type, which for the Qt
// classes is the global one, so they stay outside qv. A colour prints as #rrggbb, without its
// alpha.
static void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name().toStdString();
}
static void PrintTo(const QRect& rect, std::ostream* os) {
    *os << rect.x() << ',' << rect.y() << ' ' << rect.width() << 'x' << rect.height();
}

namespace qv {
namespace {

// The form is laid out in twips: 15 to a pixel at 96 dots per inch.
int Px(int twips) {
    // Dividing by 15.0 keeps the fraction for lround: 1092 twips are 72.8 pixels and give 73,
    // where integer division would give 72.
    return static_cast<int>(std::lround(twips / 15.0));
}

// Rounds left, top, width and height each on its own, not the right and bottom edges. The row of
// Label3, 360, 240, 1092, 252, becomes 24, 16, 73, 17.
QRect PxRect(int left, int top, int width, int height) {
    return {Px(left), Px(top), Px(width), Px(height)};
}

const QColor FormGrey(224, 224, 224);

// Turns a pointer to member into a plain function at compile time, so that table rows can reach
// members of different widget classes through one function pointer type. The result is a bare
// QWidget pointer; a test that needs the real class casts it back.
template <auto Member> QWidget* Field(const FrmMainUi& ui) {
    return ui.*Member;
}
// Does the same for one element of an array member, with the index fixed at compile time. It
// returns whatever the slot holds, null included.
template <auto Member, std::size_t Index> QWidget* Item(const FrmMainUi& ui) {
    return (ui.*Member)[Index];
}

enum class Kind { Frame, Label, TextBox, TextArea, Combo, Button, Picture, Image };

// How a label or text box presents its text. Labels: Plain and Centred fill their box with
// the grey and keep the inherited ink; Red and Black fill with the grey and use that ink;
// Clear labels paint no background and write in black. Text boxes: Plain or Centred only.
enum class Look { Plain, Centred, Red, Black, Clear };

struct ControlRow {
    // Object name, which must be unique in the window. Elements of an array member carry their
    // index in brackets, as in Label5(2), and it has to agree with the index in the accessor.
    const char* name;
    QWidget* (*member)(const FrmMainUi&);
    Kind kind;
    const char* text;
    // Object name of the direct parent, whose top left corner is the origin of the coordinates in
    // twips.
    const char* parent;
    std::array<int, 4> twips; // left, top, width, height
    // The control's own flag, not whether it can be seen: txtValue(3) has true although its parent
    // Frame3 has false.
    bool shown;
    // Read only for labels and text boxes; rows of the other kinds carry Plain as a filler.
    Look look;
};

// Every visible-kind control of the window except the two lines, which are given by their end
// points below.
// clang-format off
const ControlRow Controls[] = {
    {"Frame5", Field<&FrmMainUi::Frame5>, Kind::Frame, "串口设置", "frmMain", {120, 120, 2415, 5055}, true, Look::Plain},
    {"Label3", Field<&FrmMainUi::Label3>, Kind::Label, "串口号", "Frame5", {360, 240, 1092, 252}, true, Look::Plain},
    {"Combo1", Field<&FrmMainUi::Combo1>, Kind::Combo, "COM4", "Frame5", {1080, 240, 855, 300}, true, Look::Plain},
    {"Label5(2)", Item<&FrmMainUi::Label5, 2>, Kind::Label, "波特率", "Frame5", {360, 600, 612, 252}, true, Look::Plain},
    {"Combo2", Field<&FrmMainUi::Combo2>, Kind::Combo, "9600", "Frame5", {1080, 600, 855, 300}, true, Look::Plain},
    {"Label5(0)", Item<&FrmMainUi::Label5, 0>, Kind::Label, "校验位", "Frame5", {360, 960, 612, 252}, true, Look::Plain},
    {"Combo3", Field<&FrmMainUi::Combo3>, Kind::Combo, "无校验", "Frame5", {1080, 960, 855, 300}, true, Look::Plain},
    {"Label5(1)", Item<&FrmMainUi::Label5, 1>, Kind::Label, "数据位", "Frame5", {360, 1320, 612, 252}, true, Look::Plain},
    {"Combo4", Field<&FrmMainUi::Combo4>, Kind::Combo, "8", "Frame5", {1080, 1320, 855, 300}, true, Look::Plain},
    {"Label5(3)", Item<&FrmMainUi::Label5, 3>, Kind::Label, "停止位", "Frame5", {360, 1680, 612, 252}, true, Look::Plain},
    {"Combo5", Field<&FrmMainUi::Combo5>, Kind::Combo, "1", "Frame5", {1080, 1680, 855, 300}, true, Look::Plain},
    {"Picture2", Field<&FrmMainUi::Picture2>, Kind::Picture, "", "Frame5", {600, 2160, 900, 255}, true, Look::Plain},
    {"imgConnected", Field<&FrmMainUi::imgConnected>, Kind::Image, "", "Picture2", {360, 0, 240, 240}, true, Look::Plain},
    {"ImgYellow", Field<&FrmMainUi::ImgYellow>, Kind::Image, "", "Picture2", {360, 0, 240, 240}, true, Look::Plain},
    {"imgNotConnected", Field<&FrmMainUi::imgNotConnected>, Kind::Image, "", "Picture2", {360, 0, 225, 240}, true, Look::Plain},
    {"cmdCom", Field<&FrmMainUi::cmdCom>, Kind::Button, "打开串口", "Frame5", {120, 2520, 975, 375}, true, Look::Plain},
    {"Command1", Field<&FrmMainUi::Command1>, Kind::Button, "关闭串口", "Frame5", {1320, 2520, 975, 375}, true, Look::Plain},
    {"Label1(1)", Item<&FrmMainUi::Label1, 1>, Kind::Label, "成功接收/循环 计数", "Frame5", {120, 3000, 1935, 255}, true, Look::Plain},
    {"lblErrCounter", Field<&FrmMainUi::lblErrCounter>, Kind::Label, "0", "Frame5", {120, 3360, 975, 255}, true, Look::Centred},
    {"lblCounter", Field<&FrmMainUi::lblCounter>, Kind::Label, "0", "Frame5", {1320, 3360, 975, 255}, true, Look::Centred},
    {"Label1(2)", Item<&FrmMainUi::Label1, 2>, Kind::Label, "适用产品型号", "Frame5", {120, 3720, 1935, 255}, true, Look::Red},
    {"Label1(3)", Item<&FrmMainUi::Label1, 3>, Kind::Label, "QV2716E QN2716E", "Frame5", {120, 4080, 1695, 255}, true, Look::Plain},

    {"Frame10", Field<&FrmMainUi::Frame10>, Kind::Frame, "MODBUS设置", "frmMain", {2640, 240, 7335, 3735}, true, Look::Plain},
    {"Label8(0)", Item<&FrmMainUi::Label8, 0>, Kind::Label, "设备地址", "Frame10", {120, 360, 855, 255}, true, Look::Plain},
    {"txtStationID", Field<&FrmMainUi::txtStationID>, Kind::TextBox, "2", "Frame10", {840, 360, 495, 270}, true, Look::Centred},
    {"Label8(3)", Item<&FrmMainUi::Label8, 3>, Kind::Label, "功 能 码", "Frame10", {1560, 360, 855, 255}, true, Look::Plain},
    {"txtFunID", Field<&FrmMainUi::txtFunID>, Kind::TextBox, "3", "Frame10", {2280, 360, 495, 270}, true, Look::Centred},
    {"Label8(1)", Item<&FrmMainUi::Label8, 1>, Kind::Label, "超始地址", "Frame10", {2880, 360, 855, 255}, true, Look::Plain},
    {"txtStartID", Field<&FrmMainUi::txtStartID>, Kind::TextBox, "0", "Frame10", {3600, 360, 495, 270}, true, Look::Centred},
    {"Label8(2)", Item<&FrmMainUi::Label8, 2>, Kind::Label, "数据长度", "Frame10", {4320, 360, 735, 255}, true, Look::Plain},
    {"txtDataLength", Field<&FrmMainUi::txtDataLength>, Kind::TextBox, "8", "Frame10", {5040, 360, 495, 270}, true, Look::Centred},
    {"lblDanWei(2)", Item<&FrmMainUi::lblDanWei, 2>, Kind::Label, "风速值", "Frame10", {240, 1080, 555, 300}, true, Look::Clear},
    {"txtValue(0)", Item<&FrmMainUi::txtValue, 0>, Kind::TextBox, "0", "Frame10", {1080, 720, 2325, 870}, true, Look::Centred},
    {"lblDanWei(0)", Item<&FrmMainUi::lblDanWei, 0>, Kind::Label, "m/s", "Frame10", {3480, 1200, 315, 300}, true, Look::Clear},
    {"Label8(4)", Item<&FrmMainUi::Label8, 4>, Kind::Label, "定时时长(ms)", "Frame10", {120, 2160, 1215, 255}, true, Look::Plain},
    {"txtTimerSet", Field<&FrmMainUi::txtTimerSet>, Kind::TextBox, "1000", "Frame10", {1320, 2160, 615, 270}, true, Look::Plain},
    {"comDoOnce", Field<&FrmMainUi::comDoOnce>, Kind::Button, "单次", "Frame10", {2280, 2040, 975, 375}, true, Look::Plain},
    {"cmdOneM", Field<&FrmMainUi::cmdOneM>, Kind::Button, "循环", "Frame10", {3600, 2040, 975, 375}, true, Look::Plain},
    {"cmdStopOnce", Field<&FrmMainUi::cmdStopOnce>, Kind::Button, "停止", "Frame10", {4800, 2040, 855, 375}, true, Look::Plain},
    {"Label7", Field<&FrmMainUi::Label7>, Kind::Label, "串口发送数据", "Frame10", {120, 2880, 1335, 255}, true, Look::Plain},
    {"txtCommand", Field<&FrmMainUi::txtCommand>, Kind::TextArea, "", "Frame10", {1560, 2880, 5655, 315}, true, Look::Plain},
    {"Label1(0)", Item<&FrmMainUi::Label1, 0>, Kind::Label, "串口接收数据", "Frame10", {120, 3360, 1335, 255}, true, Look::Plain},
    {"txtState", Field<&FrmMainUi::txtState>, Kind::TextArea, "", "Frame10", {1560, 3240, 5655, 375}, true, Look::Plain},

    {"Frame12", Field<&FrmMainUi::Frame12>, Kind::Frame, "设备地址修改操作", "frmMain", {2640, 4080, 7335, 1095}, true, Look::Plain},
    {"Label2(7)", Item<&FrmMainUi::Label2, 7>, Kind::Label, "将地址       修改为  ", "Frame12", {240, 360, 1815, 255}, true, Look::Plain},
    {"txtSetID(0)", Item<&FrmMainUi::txtSetID, 0>, Kind::TextBox, "1", "Frame12", {840, 360, 435, 270}, true, Look::Plain},
    {"txtSetID(1)", Item<&FrmMainUi::txtSetID, 1>, Kind::TextBox, "1", "Frame12", {2160, 360, 555, 270}, true, Look::Plain},
    {"cmdChangeID", Field<&FrmMainUi::cmdChangeID>, Kind::Button, "执行", "Frame12", {5280, 240, 1215, 375}, true, Look::Plain},
    {"cmdReadAdd", Field<&FrmMainUi::cmdReadAdd>, Kind::Button, "读地址", "Frame12", {6600, 480, 1215, 375}, false, Look::Plain},
    {"Label2(13)", Item<&FrmMainUi::Label2, 13>, Kind::Label, "使用0地址任意设置时，请确保RS485总线上只有一台设备", "Frame12", {240, 720, 5895, 255}, true, Look::Black},

    {"Frame3", Field<&FrmMainUi::Frame3>, Kind::Frame, "数据及参数查询", "frmMain", {2520, 6600, 6375, 4455}, false, Look::Plain},
    {"lblDanWei(1)", Item<&FrmMainUi::lblDanWei, 1>, Kind::Label, "量程缩放系数", "Frame3", {240, 720, 1395, 300}, true, Look::Clear},
    {"txtValue(1)", Item<&FrmMainUi::txtValue, 1>, Kind::TextBox, "0", "Frame3", {1680, 720, 1000, 270}, true, Look::Centred},
    {"cmdSet(1)", Item<&FrmMainUi::cmdSet, 1>, Kind::Button, "设置", "Frame3", {2760, 720, 855, 275}, true, Look::Plain},
    {"Label2(4)", Item<&FrmMainUi::Label2, 4>, Kind::Label, "值范围为：0.2-6.0", "Frame3", {3720, 720, 2175, 255}, true, Look::Red},
    {"lblDanWei(6)", Item<&FrmMainUi::lblDanWei, 6>, Kind::Label, "偏移量", "Frame3", {240, 1080, 1395, 300}, true, Look::Clear},
    {"txtValue(2)", Item<&FrmMainUi::txtValue, 2>, Kind::TextBox, "0", "Frame3", {1680, 1080, 1000, 270}, true, Look::Centred},
    {"cmdSet(2)", Item<&FrmMainUi::cmdSet, 2>, Kind::Button, "设置", "Frame3", {2760, 1080, 855, 275}, true, Look::Plain},
    {"Label2(1)", Item<&FrmMainUi::Label2, 1>, Kind::Label, "值范围为：1-1000，默认为500", "Frame3", {3600, 1080, 2535, 255}, true, Look::Red},
    {"lblDanWei(5)", Item<&FrmMainUi::lblDanWei, 5>, Kind::Label, "最大量程", "Frame3", {240, 1440, 1395, 300}, true, Look::Clear},
    {"txtValue(5)", Item<&FrmMainUi::txtValue, 5>, Kind::TextBox, "0", "Frame3", {1680, 1440, 1000, 270}, true, Look::Centred},
    {"cmdSet(5)", Item<&FrmMainUi::cmdSet, 5>, Kind::Button, "设置", "Frame3", {2760, 1440, 855, 275}, true, Look::Plain},
    {"Label2(3)", Item<&FrmMainUi::Label2, 3>, Kind::Label, "值:500-65355", "Frame3", {3720, 1440, 2175, 255}, true, Look::Red},
    {"lblDanWei(7)", Item<&FrmMainUi::lblDanWei, 7>, Kind::Label, "波特率", "Frame3", {240, 1800, 1395, 300}, false, Look::Clear},
    {"txtValue(4)", Item<&FrmMainUi::txtValue, 4>, Kind::TextBox, "0", "Frame3", {1680, 1800, 1000, 270}, false, Look::Centred},
    {"cmdSet(0)", Item<&FrmMainUi::cmdSet, 0>, Kind::Button, "设置", "Frame3", {2760, 1800, 855, 275}, false, Look::Plain},
    {"Label8(5)", Item<&FrmMainUi::Label8, 5>, Kind::Label, "固件版本信息", "Frame3", {120, 3480, 1332, 252}, true, Look::Plain},
    {"TXTtype", Field<&FrmMainUi::TXTtype>, Kind::TextBox, "", "Frame3", {1560, 3480, 1935, 270}, true, Look::Plain},
    {"Command2", Field<&FrmMainUi::Command2>, Kind::Button, "读设备信息", "Frame3", {3840, 3480, 1215, 375}, true, Look::Plain},
    {"lblDanWei(12)", Item<&FrmMainUi::lblDanWei, 12>, Kind::Label, "温度误差校准", "Frame3", {6600, 2040, 1395, 300}, false, Look::Clear},
    {"lblDanWei(9)", Item<&FrmMainUi::lblDanWei, 9>, Kind::Label, "湿度误差校准", "Frame3", {6600, 2400, 1395, 300}, false, Look::Clear},
    {"lblDanWei(11)", Item<&FrmMainUi::lblDanWei, 11>, Kind::Label, "DA输出最小值", "Frame3", {6600, 2760, 1395, 300}, false, Look::Clear},
    {"txtValue(3)", Item<&FrmMainUi::txtValue, 3>, Kind::TextBox, "0", "Frame3", {7920, 1560, 1000, 270}, true, Look::Centred},
    {"txtValue(6)", Item<&FrmMainUi::txtValue, 6>, Kind::TextBox, "0", "Frame3", {7320, 2400, 1000, 270}, false, Look::Centred},
    {"txtValue(7)", Item<&FrmMainUi::txtValue, 7>, Kind::TextBox, "0", "Frame3", {7320, 2760, 1000, 270}, false, Look::Centred},
    {"cmdSet(3)", Item<&FrmMainUi::cmdSet, 3>, Kind::Button, "设置", "Frame3", {8400, 3360, 855, 275}, true, Look::Plain},
    {"cmdSet(4)", Item<&FrmMainUi::cmdSet, 4>, Kind::Button, "设置", "Frame3", {8760, 2400, 855, 275}, false, Look::Plain},
    {"Label2(2)", Item<&FrmMainUi::Label2, 2>, Kind::Label, "值范围为：1，2，4，8", "Frame3", {9720, 2040, 2055, 255}, false, Look::Red},
    {"Label2(6)", Item<&FrmMainUi::Label2, 6>, Kind::Label, "值范围为：4000-4095", "Frame3", {9720, 2400, 2175, 255}, false, Look::Red},
    {"Label2(0)", Item<&FrmMainUi::Label2, 0>, Kind::Label, "值范围为：750-9000", "Frame3", {9720, 2760, 2055, 255}, false, Look::Red},
};
// clang-format on

struct LineRow {
    const char* name;
    QWidget* (*member)(const FrmMainUi&);
    const char* parent;
    QPoint fromTwips;
    QPoint toTwips;
};

// Rows give two end points and not a box, because a box could not tell the two diagonals apart.
// Line1(0) runs from pixel 80,224 down and to the left, to 72,240; Line2 is level, from 0,184 to
// 480,184.
const LineRow Lines[] = {
    {"Line2", Field<&FrmMainUi::Line2>, "Frame10", {0, 2760}, {7200, 2760}},
    {"Line1(0)", Item<&FrmMainUi::Line1, 0>, "Frame5", {1200, 3360}, {1080, 3600}},
};

// Tests the class through qobject_cast, which also accepts subclasses and gives null for a null
// widget, so null matches no kind. The switch has no default, which lets the compiler warn when a
// new Kind lacks a case.
bool IsKind(const QWidget* widget, Kind kind) {
    switch (kind) {
    case Kind::Frame:
        return qobject_cast<const QGroupBox*>(widget) != nullptr;
    case Kind::Label:
    case Kind::Image:
        return qobject_cast<const QLabel*>(widget) != nullptr;
    case Kind::TextBox:
        return qobject_cast<const QLineEdit*>(widget) != nullptr;
    case Kind::TextArea:
        return qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
    case Kind::Combo:
        return qobject_cast<const QComboBox*>(widget) != nullptr;
    case Kind::Button:
        return qobject_cast<const QPushButton*>(widget) != nullptr;
    case Kind::Picture:
        // A plain box: neither a label nor a frame with a caption.
        return qobject_cast<const QFrame*>(widget) != nullptr &&
               qobject_cast<const QLabel*>(widget) == nullptr &&
               qobject_cast<const QGroupBox*>(widget) == nullptr;
    }
    return false;
}

QString Caption(const QWidget* widget) {
    if (const auto* frame = qobject_cast<const QGroupBox*>(widget)) {
        return frame->title();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* box = qobject_cast<const QLineEdit*>(widget)) {
        return box->text();
    }
    if (const auto* area = qobject_cast<const QPlainTextEdit*>(widget)) {
        return area->toPlainText();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        return button->text();
    }
    // A widget of another class, such as Picture2, gives a null QString, which compares equal to
    // the empty text in its row.
    return {};
}

// Masks off the vertical flags, so that a label set to left and vertically centred compares equal
// to AlignLeft alone. The widget must be a label or a line edit: the second cast is dereferenced
// without a null check.
Qt::Alignment HorizontalAlignment(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->alignment() & Qt::AlignHorizontal_Mask;
    }
    return qobject_cast<const QLineEdit*>(widget)->alignment() & Qt::AlignHorizontal_Mask;
}

// GoogleTest constructs this fixture anew for each test, so raised lamps, typed text and resizing
// do not reach the next one. The widgets belong to the window as its children; ui holds the
// pointers that setupUi stored. Qt requires a QApplication before any widget is built.
class LayoutTest : public ::testing::Test {
protected:
    LayoutTest() { ui.setupUi(&window); }

    QWidget* Named(const char* name) const { return window.findChild<QWidget*>(name); }
    QWidget* Named(const QString& name) const { return window.findChild<QWidget*>(name); }

    QWidget window;
    FrmMainUi ui;
};

// The EXPECT checks let the loop go on and report several differences in one run; the ASSERT
// checks stop the test where a later line would dereference a null pointer.
TEST_F(LayoutTest, EveryControlHasItsNameKindCaptionPlaceAndVisibility) {
    for (const ControlRow& row : Controls) {
        SCOPED_TRACE(row.name);
        QWidget* widget = row.member(ui);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->objectName(), QString::fromUtf8(row.name));
        // The lookup returns one match, so it must lead back to the widget that the member holds;
        // if two rows shared a name, one of them would fail here.
        EXPECT_EQ(Named(row.name), widget) << "names must be unique in the window";
        EXPECT_TRUE(IsKind(widget, row.kind));
        EXPECT_EQ(Caption(widget), QString::fromUtf8(row.text));
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromUtf8(row.parent));
        const auto [left, top, width, height] = row.twips;
        EXPECT_EQ(widget->geometry(), PxRect(left, top, width, height));
        // isHidden() reports the control's own state. isVisible() would be false for every control
        // here, because the window has not been shown.
        EXPECT_EQ(widget->isHidden(), !row.shown);
    }
}

TEST_F(LayoutTest, LabelsAndTextBoxesAlignFillAndInkAsLaidOut) {
    for (const ControlRow& row : Controls) {
        if (row.kind != Kind::Label && row.kind != Kind::TextBox) {
            continue;
        }
        SCOPED_TRACE(row.name);
        const QWidget* widget = row.member(ui);
        EXPECT_EQ(HorizontalAlignment(widget),
                  row.look == Look::Centred ? Qt::AlignHCenter : Qt::AlignLeft);
        if (row.kind == Kind::TextBox) {
            continue;
        }
        EXPECT_EQ(widget->autoFillBackground(), row.look != Look::Clear);
        EXPECT_EQ(widget->palette().color(QPalette::Window), FormGrey);
        const QColor ink = widget->palette().color(QPalette::WindowText);
        switch (row.look) {
        case Look::Red:
            EXPECT_EQ(ink, QColor(255, 0, 0));
            break;
        case Look::Black:
        case Look::Clear:
            EXPECT_EQ(ink, QColor(0, 0, 0));
            break;
        case Look::Plain:
        case Look::Centred:
            EXPECT_EQ(ink, window.palette().color(QPalette::WindowText));
            break;
        }
    }
}

TEST_F(LayoutTest, LinesJoinTheirEndPointsInsideTheirFrames) {
    for (const LineRow& row : Lines) {
        SCOPED_TRACE(row.name);
        auto* line = qobject_cast<LineControl*>(row.member(ui));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->objectName(), QString::fromUtf8(row.name));
        EXPECT_EQ(Named(row.name), line);
        EXPECT_EQ(line->parentWidget()->objectName(), QString::fromUtf8(row.parent));
        EXPECT_EQ(line->fromTwips(), row.fromTwips);
        EXPECT_EQ(line->toTwips(), row.toTwips);
        const QPoint from(Px(row.fromTwips.x()), Px(row.fromTwips.y()));
        const QPoint to(Px(row.toTwips.x()), Px(row.toTwips.y()));
        // QRect counts its last column and row as inside. Line2 ends at x 480, so its widget must
        // be at least 481 pixels wide to contain both ends.
        EXPECT_TRUE(line->geometry().contains(from));
        EXPECT_TRUE(line->geometry().contains(to));
        EXPECT_FALSE(line->isHidden());
    }
}

// Compares two sets of names, so it fails both for a placed widget with no row and for a row whose
// widget is not placed. A widget without a name enters as an empty string, which no row lists, and
// fails too.
TEST_F(LayoutTest, TheTablesNameEveryControlOfTheWindow) {
    QSet<QString> listed;
    for (const ControlRow& row : Controls) {
        listed.insert(QString::fromUtf8(row.name));
    }
    for (const LineRow& row : Lines) {
        listed.insert(QString::fromUtf8(row.name));
    }
    // The controls are the widgets placed on the window, on a frame or on the picture box;
    // what the widgets build inside themselves is not the window's.
    QSet<QString> placed;
    // The window's own name is in the set so that the frames count as placed. A new container has
    // to be added here, or its children stay out of placed and their rows fail.
    const QSet<QString> containers{"frmMain", "Frame5", "Frame10", "Frame12", "Frame3", "Picture2"};
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (containers.contains(widget->parentWidget()->objectName())) {
            placed.insert(widget->objectName());
        }
    }
    EXPECT_EQ(placed, listed);
}

// Together with the rows of Controls this accounts for lblDanWei 0 to 12 and Label2 0 to 13. The
// gaps must hold null, not an unset pointer, so that code looping over an array can test each slot
// before using it.
TEST_F(LayoutTest, ArrayMembersTheWindowDoesNotHaveStayNull) {
    for (const std::size_t index : {3U, 4U, 8U, 10U}) {
        EXPECT_EQ(ui.lblDanWei[index], nullptr) << "lblDanWei(" << index << ")";
    }
    for (const std::size_t index : {5U, 8U, 9U, 10U, 11U, 12U}) {
        EXPECT_EQ(ui.Label2[index], nullptr) << "Label2(" << index << ")";
    }
}

struct ComboRow {
    const char* name;
    const char* text;
    QStringList items;
};

// The text must be there without a picked item. COM4 is the fourth port in the list, so a
// selection would give index 3; the test wants -1 beside the same text.
TEST_F(LayoutTest, CombosShowTheirTextWithoutChoosingAnItem) {
    QStringList ports;
    for (int port = 1; port <= 25; ++port) {
        ports << QStringLiteral("COM%1").arg(port);
    }
    const ComboRow rows[] = {
        {"Combo1", "COM4", ports},        {"Combo2", "9600", {"9600", "19200"}},
        {"Combo3", "无校验", {"无校验"}}, {"Combo4", "8", {"8"}},
        {"Combo5", "1", {"1"}},
    };
    for (const ComboRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* combo = qobject_cast<QComboBox*>(Named(row.name));
        ASSERT_NE(combo, nullptr);
        EXPECT_TRUE(combo->isEditable());
        EXPECT_EQ(combo->currentIndex(), -1);
        EXPECT_EQ(combo->currentText(), QString::fromUtf8(row.text));
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        EXPECT_EQ(items, row.items);
    }
}

TEST_F(LayoutTest, TypedComboTextIsNeitherCompletedNorAddedToTheList) {
    // Completion works on the focused box of the active window only.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QLineEdit* edit = ui.Combo1->lineEdit();
    edit->setFocus();
    // Selects the starting COM4 so that the first key replaces it; otherwise the field would hold
    // both texts.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("COM"));
    EXPECT_EQ(ui.Combo1->currentText(), QStringLiteral("COM")) << "no completion from the list";
    QTest::keyClicks(edit, QStringLiteral("99"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Under Qt's default insert policy, Return makes an editable combo add unknown text to its
    // list, which would raise the count to 26.
    EXPECT_EQ(ui.Combo1->count(), 25);
    EXPECT_EQ(ui.Combo1->currentText(), QStringLiteral("COM99"));
    EXPECT_EQ(ui.Combo1->currentIndex(), -1);
}

TEST_F(LayoutTest, SeveralLineBoxesScrollAsLaidOutAndStayEditable) {
    EXPECT_EQ(ui.txtCommand->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(ui.txtCommand->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(ui.txtState->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(ui.txtState->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(ui.txtCommand->isReadOnly());
    EXPECT_FALSE(ui.txtState->isReadOnly());
}

// setFont() sets the WA_SetFont attribute on the widget it is called on, and widgets that only
// inherit a font do not get it. The loop can therefore tell a control with its own font from one
// that follows its parent, even where both look the same.
TEST_F(LayoutTest, OnlyTheWindSpeedHasAFontOfItsOwn) {
    const QFont font = ui.txtValue[0]->font();
    EXPECT_EQ(font.pointSize(), 42);
    EXPECT_EQ(font.weight(), QFont::Normal);
    ASSERT_FALSE(font.families().isEmpty());
    // families() returns the names asked for, not the font the system found, so the check holds
    // where that font is not installed.
    EXPECT_EQ(font.families().front(), QStringLiteral("宋体"));
    for (const ControlRow& row : Controls) {
        if (row.member(ui) != ui.txtValue[0]) {
            EXPECT_FALSE(row.member(ui)->testAttribute(Qt::WA_SetFont)) << row.name;
        }
    }
}

// Siblings are painted in the order of the parent's child list, later ones on top. These labels
// fill their background, so a box placed before its label would lose the part they share. For
// txtStationID the label covers x 8 to 64 and the box starts at 56, so nine columns are shared.
TEST_F(LayoutTest, BoxesReachingOverLabelsAreDrawnAboveThem) {
    const std::pair<const char*, const char*> overlaps[] = {
        {"txtStationID", "Label8(0)"},  {"txtFunID", "Label8(3)"},    {"txtStartID", "Label8(1)"},
        {"txtDataLength", "Label8(2)"}, {"txtTimerSet", "Label8(4)"}, {"Combo1", "Label3"},
        {"txtSetID(0)", "Label2(7)"},
    };
    for (const auto& [boxName, labelName] : overlaps) {
        SCOPED_TRACE(boxName);
        const QWidget* box = Named(boxName);
        const QWidget* label = Named(labelName);
        ASSERT_TRUE(box && label);
        ASSERT_EQ(box->parentWidget(), label->parentWidget());
        // Guards the pair itself: if the two no longer overlapped, their order would prove
        // nothing.
        EXPECT_TRUE(box->geometry().intersects(label->geometry()));
        const QObjectList& stack = box->parentWidget()->children();
        EXPECT_GT(stack.indexOf(box), stack.indexOf(label));
    }
}

// Frame3 starts at 6600 twips, pixel 440, below the window height of 349. Enlarging the window to
// 1200 brings that place into the client area, so from then on only the hidden flag keeps the
// panel out of sight.
TEST_F(LayoutTest, TheHiddenPanelLiesBelowTheClientAreaAndStaysHiddenWhenEnlarged) {
    EXPECT_GE(ui.Frame3->y(), window.height());
    window.show();
    window.resize(1600, 1200);
    EXPECT_FALSE(ui.Frame3->isVisible());
    EXPECT_FALSE(ui.cmdReadAdd->isVisible());
    // isVisible() also needs every ancestor to be visible, so this control stays unseen while
    // Frame3 is hidden, whatever its own flag says.
    EXPECT_FALSE(ui.txtValue[3]->isVisible()) << "shown of its own, but inside the panel";
    EXPECT_TRUE(ui.Frame5->isVisible());
    EXPECT_TRUE(ui.txtValue[0]->isVisible());
    window.hide();
}

TEST_F(LayoutTest, WindowHasTitleSizeIconAndNoMaximizeBox) {
    EXPECT_EQ(window.objectName(), QStringLiteral("frmMain"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("QV2716E风速传感器工具软件 V2014.12"));
    EXPECT_EQ(window.size(), QSize(670, 349));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The border stays sizeable.
    EXPECT_NE(window.minimumSize(), window.maximumSize());
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.palette().color(QPalette::Window), FormGrey);
    // Places are absolute: no layout moves anything when the window is resized.
    EXPECT_EQ(window.layout(), nullptr);
    for (const QWidget* frame : {ui.Frame5, ui.Frame10, ui.Frame12, ui.Frame3}) {
        EXPECT_EQ(frame->layout(), nullptr) << frame->objectName().toStdString();
    }
}

// Reads painted pixels rather than palettes, so a child that covers its frame with another shade
// is found too. Each point adds up the offsets of its parents: in Picture2 it is 795 twips across
// and 2400 down, pixel 53,160, left of the lamp that starts 360 twips into the box.
TEST_F(LayoutTest, TheWindowFramesLabelsAndLampBoxShareOneGrey) {
    // Points in the window, in twips, where nothing but a background is painted: a lighter or
    // darker patch there would show a box against its frame.
    const std::pair<const char*, QPoint> grounds[] = {
        {"bare client area", {60, 60}},
        {"inside Frame5, below the stop bits", {120 + 1200, 120 + 2040}},
        {"inside lblErrCounter, left of its figure", {120 + 150, 120 + 3480}},
        {"inside Picture2, left of the lamp", {120 + 600 + 75, 120 + 2160 + 120}},
        {"inside Frame12, right of the address line", {2640 + 3600, 4080 + 450}},
    };
    window.show();
    // grab() renders the window with its children. The image is indexed in device pixels, so the
    // positions from Px hold at a device pixel ratio of 1.
    const QImage image = window.grab().toImage();
    for (const auto& [where, twips] : grounds) {
        EXPECT_EQ(image.pixelColor(Px(twips.x()), Px(twips.y())), FormGrey) << where;
    }
    window.hide();
}

// Whoever starts Timer2 has to set a period first: a Qt timer with interval 0 fires each time the
// event loop has nothing else to do.
TEST_F(LayoutTest, CycleTimerStartsIdleWithoutAPeriod) {
    ASSERT_NE(ui.Timer2, nullptr);
    EXPECT_EQ(ui.Timer2->objectName(), QStringLiteral("Timer2"));
    EXPECT_EQ(window.findChild<QTimer*>("Timer2"), ui.Timer2);
    EXPECT_EQ(ui.Timer2->interval(), 0);
    EXPECT_FALSE(ui.Timer2->isActive());
    EXPECT_EQ(ui.Timer2->timerType(), Qt::PreciseTimer);
}

// The lamp's three images, each with the hue of its disc.
struct LampRow {
    const char* name;
    QWidget* (*member)(const FrmMainUi&);
    int hue;
};

// The three share one place in Picture2, so the stacking order decides which of them can be seen.
const LampRow Lamps[] = {
    {"imgConnected", Field<&FrmMainUi::imgConnected>, 120},
    {"ImgYellow", Field<&FrmMainUi::ImgYellow>, 50},
    {"imgNotConnected", Field<&FrmMainUi::imgNotConnected>, 0},
};

// Hues form a circle, so the shorter way round counts: 350 and 10 differ by 340 one way and 20 the
// other, and the result is 20.
int HueDistance(int a, int b) {
    const int d = std::abs(a - b) % 360;
    return std::min(d, 360 - d);
}

TEST_F(LayoutTest, GreenLampIsInFrontWhenTheWindowOpens) {
    EXPECT_EQ(ui.frontLamp(), ui.imgConnected);
    for (const LampRow& row : Lamps) {
        EXPECT_EQ(row.member(ui)->toolTip(), QStringLiteral("数据采集通讯状态指示")) << row.name;
    }
}

// Each pass goes on from the state the last one left. Green is in front at the start, so its raise
// must change nothing; yellow and then red each have to move above the lamp raised before.
TEST_F(LayoutTest, RaisingALampBringsItsColourToTheFront) {
    // Each order of raising ends with a different lamp in front; the picture box must show
    // that lamp's colour and nothing of the other two.
    for (const LampRow& row : Lamps) {
        SCOPED_TRACE(row.name);
        auto* lamp = static_cast<QLabel*>(row.member(ui));
        lamp->raise();
        EXPECT_EQ(ui.frontLamp(), lamp);
        const QImage picture = ui.Picture2->grab().toImage();
        // The lamps are children of Picture2, so their geometry is already in the coordinates of
        // the grabbed picture; the centre is pixel 31,7 for all three.
        const QColor centre = picture.pixelColor(lamp->geometry().center());
        EXPECT_LE(HueDistance(centre.hsvHue(), row.hue), 25) << centre.name().toStdString();
        // hsvHue() is -1 for a grey without hue, only 1 away from red, so the saturation check
        // keeps a grey patch from passing as the red lamp.
        EXPECT_GT(centre.hsvSaturation(), 100);
    }
}

} // namespace
} // namespace qv
