#include "frm_main_ui.h"

#include "com_ports.h"
#include "drawn_pixmaps.h"
#include "etched_frame.h"
#include "line_control.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <initializer_list>

namespace qv {

namespace {

// Places and sizes are kept in twips, the unit the form was laid out in; at 96 dots per inch
// a pixel is 1440 / 96 = 15 twips.
constexpr int TwipsPerPixel = 15;

constexpr int ToPixels(int twips) {
    return (twips + TwipsPerPixel / 2) / TwipsPerPixel;
}

struct Place {
    int left;
    int top;
    int width;
    int height;
};

void Put(QWidget* widget, Place twips) {
    widget->setGeometry(ToPixels(twips.left), ToPixels(twips.top), ToPixels(twips.width),
                        ToPixels(twips.height));
}

constexpr QColor FormGrey(224, 224, 224);
constexpr QColor HintRed(255, 0, 0);
constexpr QColor PlainBlack(0, 0, 0);

QString Indexed(const char* name, int index) {
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

QGroupBox* MakeFrame(QWidget* window, const QString& name, const QString& caption, Place place) {
    auto* frame = new EtchedFrame(caption, window);
    frame->setObjectName(name);
    // The grey comes from the window's palette; the frame paints it itself so that nothing
    // behind it shows through.
    frame->setAutoFillBackground(true);
    Put(frame, place);
    return frame;
}

// How a label paints: an opaque label fills its box with the grey of its container, a
// transparent one leaves the background alone; the ink is the container's unless given.
enum class Fill { Opaque, Transparent };
enum class Ink { Inherited, Red, Black };
enum class Align { Left, Centre };

QLabel* MakeLabel(QWidget* container, const QString& name, const QString& caption, Place place,
                  Fill fill = Fill::Opaque, Ink ink = Ink::Inherited, Align align = Align::Left) {
    auto* label = new QLabel(caption, container);
    label->setObjectName(name);
    // Captions start at the top of their box.
    label->setAlignment((align == Align::Centre ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    label->setAutoFillBackground(fill == Fill::Opaque);
    if (ink != Ink::Inherited) {
        QPalette palette;
        palette.setColor(QPalette::WindowText, ink == Ink::Red ? HintRed : PlainBlack);
        label->setPalette(palette);
    }
    Put(label, place);
    // Nothing lays the form out: every control keeps its place and size. Fixed, a label whose
    // text changes (the counters, on every poll) no longer asks its container for a layout pass.
    label->setFixedSize(label->size());
    return label;
}

QLineEdit* MakeTextBox(QWidget* container, const QString& name, const QString& text, Place place,
                       Align align = Align::Left) {
    auto* box = new QLineEdit(text, container);
    box->setObjectName(name);
    box->setAlignment(align == Align::Centre ? Qt::AlignHCenter : Qt::AlignLeft);
    Put(box, place);
    return box;
}

// A several-line box; the horizontal scroll bar is never wanted since the text wraps.
QPlainTextEdit* MakeTextArea(QWidget* container, const QString& name, Place place,
                             Qt::ScrollBarPolicy vertical) {
    auto* area = new QPlainTextEdit(container);
    area->setObjectName(name);
    area->setVerticalScrollBarPolicy(vertical);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Put(area, place);
    return area;
}

// An editable list whose text is set without choosing an item: no item is current and no
// signal is raised. Typing never adds to the list and is not completed from it, so typed text
// stays exactly what was typed.
QComboBox* MakeCombo(QWidget* container, const QString& name, const QString& text,
                     const QStringList& items, Place place) {
    auto* combo = new QComboBox(container);
    combo->setObjectName(name);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    {
        const QSignalBlocker quiet(combo);
        combo->addItems(items);
        combo->setCurrentIndex(-1);
        combo->setEditText(text);
    }
    // Show the text from its start when the box is too narrow for all of it.
    combo->lineEdit()->setCursorPosition(0);
    Put(combo, place);
    return combo;
}

QPushButton* MakeButton(QWidget* container, const QString& name, const QString& caption,
                        Place place) {
    auto* button = new QPushButton(caption, container);
    button->setObjectName(name);
    Put(button, place);
    return button;
}

QLabel* MakeLamp(QWidget* picture, const QString& name, const QColor& color, const QString& tip,
                 Place place) {
    // The discs are drawn at the lamp's nominal 16 x 16 pixels and stretched to each image's
    // own box, the red one a pixel narrower.
    constexpr QSize DiscSize(16, 16);
    auto* lamp = new QLabel(picture);
    lamp->setObjectName(name);
    lamp->setPixmap(DiscPixmap(color, DiscSize));
    lamp->setScaledContents(true);
    // Opaque, so the lamp in front hides the two behind it completely.
    lamp->setAutoFillBackground(true);
    lamp->setToolTip(tip);
    Put(lamp, place);
    return lamp;
}

QStringList PortNames() {
    QStringList names;
    for (int port = kFirstComPort; port <= kLastComPort; ++port) {
        names << QString::fromStdString(ComName(port));
    }
    return names;
}

} // namespace

void FrmMainUi::setupUi(QWidget* frmMain) {
    frmMain->setObjectName(QStringLiteral("frmMain"));
    frmMain->setWindowTitle(tr(kTitle));
    frmMain->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    frmMain->setWindowIcon(AnemometerIcon());
    {
        // The grey is set once on the window; frames, labels and the lamp box inherit it.
        QPalette palette = frmMain->palette();
        palette.setColor(QPalette::Window, FormGrey);
        frmMain->setPalette(palette);
        frmMain->setAutoFillBackground(true);
    }
    {
        // The window's font, kept by every control but the wind speed: SimSun 9 point, with
        // whose half-width letters and blanks the captions were fitted to their boxes (the
        // blanks of Label2(7) make room for a text box). Where SimSun is missing, the
        // monospaced Noto CJK face has the same half-width Latin letters.
        QFont face;
        face.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                          QStringLiteral("NSimSun"), QStringLiteral("Noto Sans Mono CJK SC"),
                          QStringLiteral("Noto Sans CJK SC")});
        face.setPointSize(9);
        frmMain->setFont(face);
    }
    // The starting size of the client area; the border stays sizeable, and the controls keep
    // their places whatever the size.
    frmMain->resize(ToPixels(10050), ToPixels(5235));

    // Serial settings.
    Frame5 = MakeFrame(frmMain, QStringLiteral("Frame5"), tr("串口设置"), {120, 120, 2415, 5055});
    Label3 = MakeLabel(Frame5, QStringLiteral("Label3"), tr("串口号"), {360, 240, 1092, 252});
    Combo1 = MakeCombo(Frame5, QStringLiteral("Combo1"), QStringLiteral("COM4"), PortNames(),
                       {1080, 240, 855, 300});
    Label5[2] = MakeLabel(Frame5, Indexed("Label5", 2), tr("波特率"), {360, 600, 612, 252});
    Combo2 = MakeCombo(Frame5, QStringLiteral("Combo2"), QStringLiteral("9600"),
                       {QStringLiteral("9600"), QStringLiteral("19200")}, {1080, 600, 855, 300});
    Label5[0] = MakeLabel(Frame5, Indexed("Label5", 0), tr("校验位"), {360, 960, 612, 252});
    Combo3 = MakeCombo(Frame5, QStringLiteral("Combo3"), tr("无校验"), {tr("无校验")},
                       {1080, 960, 855, 300});
    Label5[1] = MakeLabel(Frame5, Indexed("Label5", 1), tr("数据位"), {360, 1320, 612, 252});
    Combo4 = MakeCombo(Frame5, QStringLiteral("Combo4"), QStringLiteral("8"), {QStringLiteral("8")},
                       {1080, 1320, 855, 300});
    Label5[3] = MakeLabel(Frame5, Indexed("Label5", 3), tr("停止位"), {360, 1680, 612, 252});
    Combo5 = MakeCombo(Frame5, QStringLiteral("Combo5"), QStringLiteral("1"), {QStringLiteral("1")},
                       {1080, 1680, 855, 300});

    auto* picture = new QFrame(Frame5);
    picture->setObjectName(QStringLiteral("Picture2"));
    picture->setFrameShape(QFrame::NoFrame);
    picture->setAutoFillBackground(true);
    Put(picture, {600, 2160, 900, 255});
    Picture2 = picture;
    // The status lamp: three images stacked at one place, created green, yellow, red; green
    // starts in front.
    const QString lampTip = tr("数据采集通讯状态指示");
    imgConnected = MakeLamp(Picture2, QStringLiteral("imgConnected"), QColor(0, 200, 0), lampTip,
                            {360, 0, 240, 240});
    ImgYellow = MakeLamp(Picture2, QStringLiteral("ImgYellow"), QColor(255, 210, 0), lampTip,
                         {360, 0, 240, 240});
    imgNotConnected = MakeLamp(Picture2, QStringLiteral("imgNotConnected"), QColor(230, 0, 0),
                               lampTip, {360, 0, 225, 240});
    imgConnected->raise();

    cmdCom = MakeButton(Frame5, QStringLiteral("cmdCom"), tr("打开串口"), {120, 2520, 975, 375});
    Command1 =
        MakeButton(Frame5, QStringLiteral("Command1"), tr("关闭串口"), {1320, 2520, 975, 375});
    Label1[1] =
        MakeLabel(Frame5, Indexed("Label1", 1), tr("成功接收/循环 计数"), {120, 3000, 1935, 255});
    lblErrCounter = MakeLabel(Frame5, QStringLiteral("lblErrCounter"), QStringLiteral("0"),
                              {120, 3360, 975, 255}, Fill::Opaque, Ink::Inherited, Align::Centre);
    // The slanted stroke between the two counters.
    Line1[0] = new LineControl({1200, 3360}, {1080, 3600}, Frame5);
    Line1[0]->setObjectName(Indexed("Line1", 0));
    lblCounter = MakeLabel(Frame5, QStringLiteral("lblCounter"), QStringLiteral("0"),
                           {1320, 3360, 975, 255}, Fill::Opaque, Ink::Inherited, Align::Centre);
    Label1[2] = MakeLabel(Frame5, Indexed("Label1", 2), tr("适用产品型号"), {120, 3720, 1935, 255},
                          Fill::Opaque, Ink::Red);
    Label1[3] = MakeLabel(Frame5, Indexed("Label1", 3), QStringLiteral("QV2716E QN2716E"),
                          {120, 4080, 1695, 255});

    // The poll and the request and reply texts.
    Frame10 =
        MakeFrame(frmMain, QStringLiteral("Frame10"), tr("MODBUS设置"), {2640, 240, 7335, 3735});
    Label8[0] = MakeLabel(Frame10, Indexed("Label8", 0), tr("设备地址"), {120, 360, 855, 255});
    txtStationID = MakeTextBox(Frame10, QStringLiteral("txtStationID"), QStringLiteral("2"),
                               {840, 360, 495, 270}, Align::Centre);
    Label8[3] = MakeLabel(Frame10, Indexed("Label8", 3), tr("功 能 码"), {1560, 360, 855, 255});
    txtFunID = MakeTextBox(Frame10, QStringLiteral("txtFunID"), QStringLiteral("3"),
                           {2280, 360, 495, 270}, Align::Centre);
    Label8[1] = MakeLabel(Frame10, Indexed("Label8", 1), tr("超始地址"), {2880, 360, 855, 255});
    txtStartID = MakeTextBox(Frame10, QStringLiteral("txtStartID"), QStringLiteral("0"),
                             {3600, 360, 495, 270}, Align::Centre);
    Label8[2] = MakeLabel(Frame10, Indexed("Label8", 2), tr("数据长度"), {4320, 360, 735, 255});
    txtDataLength = MakeTextBox(Frame10, QStringLiteral("txtDataLength"), QStringLiteral("8"),
                                {5040, 360, 495, 270}, Align::Centre);
    lblDanWei[2] = MakeLabel(Frame10, Indexed("lblDanWei", 2), tr("风速值"), {240, 1080, 555, 300},
                             Fill::Transparent, Ink::Black);
    txtValue[0] = MakeTextBox(Frame10, Indexed("txtValue", 0), QStringLiteral("0"),
                              {1080, 720, 2325, 870}, Align::Centre);
    {
        // The wind speed in large figures. Where SimSun is missing, a CJK face of the system
        // stands in rather than whatever the font matcher would pick for the name.
        QFont figures;
        figures.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                             QStringLiteral("Noto Serif CJK SC"),
                             QStringLiteral("Noto Sans CJK SC")});
        figures.setPointSize(42);
        figures.setWeight(QFont::Normal);
        txtValue[0]->setFont(figures);
    }
    lblDanWei[0] = MakeLabel(Frame10, Indexed("lblDanWei", 0), QStringLiteral("m/s"),
                             {3480, 1200, 315, 300}, Fill::Transparent, Ink::Black);
    Label8[4] =
        MakeLabel(Frame10, Indexed("Label8", 4), tr("定时时长(ms)"), {120, 2160, 1215, 255});
    txtTimerSet = MakeTextBox(Frame10, QStringLiteral("txtTimerSet"), QStringLiteral("1000"),
                              {1320, 2160, 615, 270});
    comDoOnce =
        MakeButton(Frame10, QStringLiteral("comDoOnce"), tr("单次"), {2280, 2040, 975, 375});
    cmdOneM = MakeButton(Frame10, QStringLiteral("cmdOneM"), tr("循环"), {3600, 2040, 975, 375});
    cmdStopOnce =
        MakeButton(Frame10, QStringLiteral("cmdStopOnce"), tr("停止"), {4800, 2040, 855, 375});
    // The rule across the frame above the request and reply texts.
    Line2 = new LineControl({0, 2760}, {7200, 2760}, Frame10);
    Line2->setObjectName(QStringLiteral("Line2"));
    Label7 =
        MakeLabel(Frame10, QStringLiteral("Label7"), tr("串口发送数据"), {120, 2880, 1335, 255});
    txtCommand = MakeTextArea(Frame10, QStringLiteral("txtCommand"), {1560, 2880, 5655, 315},
                              Qt::ScrollBarAlwaysOn);
    Label1[0] =
        MakeLabel(Frame10, Indexed("Label1", 0), tr("串口接收数据"), {120, 3360, 1335, 255});
    txtState = MakeTextArea(Frame10, QStringLiteral("txtState"), {1560, 3240, 5655, 375},
                            Qt::ScrollBarAlwaysOff);

    // The address change.
    Frame12 = MakeFrame(frmMain, QStringLiteral("Frame12"), tr("设备地址修改操作"),
                        {2640, 4080, 7335, 1095});
    // The blanks leave room for the present address's box, which lies over them.
    Label2[7] = MakeLabel(Frame12, Indexed("Label2", 7), tr("将地址       修改为  "),
                          {240, 360, 1815, 255});
    txtSetID[0] =
        MakeTextBox(Frame12, Indexed("txtSetID", 0), QStringLiteral("1"), {840, 360, 435, 270});
    txtSetID[1] =
        MakeTextBox(Frame12, Indexed("txtSetID", 1), QStringLiteral("1"), {2160, 360, 555, 270});
    cmdChangeID =
        MakeButton(Frame12, QStringLiteral("cmdChangeID"), tr("执行"), {5280, 240, 1215, 375});
    cmdReadAdd =
        MakeButton(Frame12, QStringLiteral("cmdReadAdd"), tr("读地址"), {6600, 480, 1215, 375});
    cmdReadAdd->setVisible(false);
    Label2[13] = MakeLabel(Frame12, Indexed("Label2", 13),
                           tr("使用0地址任意设置时，请确保RS485总线上只有一台设备"),
                           {240, 720, 5895, 255}, Fill::Opaque, Ink::Black);

    // Parameter write and device information: a panel below the client area that is never
    // shown, with some controls hidden on their own as well.
    Frame3 = MakeFrame(frmMain, QStringLiteral("Frame3"), tr("数据及参数查询"),
                       {2520, 6600, 6375, 4455});
    const auto hint = [this](int index, const QString& caption, Place place) {
        Label2[index] =
            MakeLabel(Frame3, Indexed("Label2", index), caption, place, Fill::Opaque, Ink::Red);
    };
    const auto parameterName = [this](int index, const QString& caption, Place place) {
        lblDanWei[index] = MakeLabel(Frame3, Indexed("lblDanWei", index), caption, place,
                                     Fill::Transparent, Ink::Black);
    };
    const auto parameterBox = [this](int index, Place place) {
        txtValue[index] = MakeTextBox(Frame3, Indexed("txtValue", index), QStringLiteral("0"),
                                      place, Align::Centre);
    };
    const auto setButton = [this](int index, Place place) {
        cmdSet[index] = MakeButton(Frame3, Indexed("cmdSet", index), tr("设置"), place);
    };

    parameterName(1, tr("量程缩放系数"), {240, 720, 1395, 300});
    parameterBox(1, {1680, 720, 1000, 270});
    setButton(1, {2760, 720, 855, 275});
    hint(4, tr("值范围为：0.2-6.0"), {3720, 720, 2175, 255});
    parameterName(6, tr("偏移量"), {240, 1080, 1395, 300});
    parameterBox(2, {1680, 1080, 1000, 270});
    setButton(2, {2760, 1080, 855, 275});
    hint(1, tr("值范围为：1-1000，默认为500"), {3600, 1080, 2535, 255});
    parameterName(5, tr("最大量程"), {240, 1440, 1395, 300});
    parameterBox(5, {1680, 1440, 1000, 270});
    setButton(5, {2760, 1440, 855, 275});
    hint(3, tr("值:500-65355"), {3720, 1440, 2175, 255});
    parameterName(7, tr("波特率"), {240, 1800, 1395, 300});
    parameterBox(4, {1680, 1800, 1000, 270});
    setButton(0, {2760, 1800, 855, 275});
    Label8[5] = MakeLabel(Frame3, Indexed("Label8", 5), tr("固件版本信息"), {120, 3480, 1332, 252});
    TXTtype = MakeTextBox(Frame3, QStringLiteral("TXTtype"), QString(), {1560, 3480, 1935, 270});
    Command2 =
        MakeButton(Frame3, QStringLiteral("Command2"), tr("读设备信息"), {3840, 3480, 1215, 375});

    // The cycle timer: no period until a cycle sets one, and it keeps to the period as closely
    // as the system allows.
    Timer2 = new QTimer(Frame3);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer2->setInterval(0);

    // Controls beyond the panel's right edge.
    parameterName(12, tr("温度误差校准"), {6600, 2040, 1395, 300});
    parameterName(9, tr("湿度误差校准"), {6600, 2400, 1395, 300});
    parameterName(11, tr("DA输出最小值"), {6600, 2760, 1395, 300});
    parameterBox(3, {7920, 1560, 1000, 270});
    parameterBox(6, {7320, 2400, 1000, 270});
    parameterBox(7, {7320, 2760, 1000, 270});
    setButton(3, {8400, 3360, 855, 275});
    setButton(4, {8760, 2400, 855, 275});
    hint(2, tr("值范围为：1，2，4，8"), {9720, 2040, 2055, 255});
    hint(6, tr("值范围为：4000-4095"), {9720, 2400, 2175, 255});
    hint(0, tr("值范围为：750-9000"), {9720, 2760, 2055, 255});

    for (QWidget* hidden : std::initializer_list<QWidget*>{
             lblDanWei[7], txtValue[4], cmdSet[0], lblDanWei[12], lblDanWei[9], lblDanWei[11],
             txtValue[6], txtValue[7], cmdSet[4], Label2[2], Label2[6], Label2[0]}) {
        hidden->setVisible(false);
    }
    Frame3->setVisible(false);

    // Where a box reaches over a label it is drawn above the label.
    for (QWidget* box : std::initializer_list<QWidget*>{
             txtStationID, txtFunID, txtStartID, txtDataLength, txtTimerSet, Combo1, txtSetID[0]}) {
        box->raise();
    }
}

QLabel* FrmMainUi::frontLamp() const {
    const QObjectList& stack = Picture2->children();
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        if (*it == imgConnected || *it == ImgYellow || *it == imgNotConnected) {
            return static_cast<QLabel*>(*it);
        }
    }
    return nullptr;
}

} // namespace qv
