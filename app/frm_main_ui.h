#pragma once

#include <QCoreApplication>

#include <array>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace qv {

class LineControl;

// Every control of the main window, built by setupUi with its initial values: name (its
// objectName, arrays with the index in parentheses), kind, caption or text, place and size
// (twips at 15 a pixel), visibility, alignment and colours. Array members the window does not
// have stay null. Building runs no handler and touches no port. Captions, texts and tool tips
// are given in Chinese and shown in the application's language (tr).
struct FrmMainUi {
    Q_DECLARE_TR_FUNCTIONS(qv::FrmMainUi)

public:
    // The window's caption, also the title of its messages.
    static constexpr const char* kTitle = QT_TR_NOOP("QV2716E风速传感器工具软件 V2014.12");

    // Frame5 "串口设置"
    QGroupBox* Frame5 = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* Combo1 = nullptr;
    std::array<QLabel*, 4> Label5{};
    QComboBox* Combo2 = nullptr;
    QComboBox* Combo3 = nullptr;
    QComboBox* Combo4 = nullptr;
    QComboBox* Combo5 = nullptr;
    QWidget* Picture2 = nullptr;
    QLabel* imgConnected = nullptr;
    QLabel* ImgYellow = nullptr;
    QLabel* imgNotConnected = nullptr;
    QPushButton* cmdCom = nullptr;
    QPushButton* Command1 = nullptr;
    std::array<QLabel*, 4> Label1{};
    QLabel* lblErrCounter = nullptr;
    std::array<LineControl*, 1> Line1{};
    QLabel* lblCounter = nullptr;

    // Frame10 "MODBUS设置"
    QGroupBox* Frame10 = nullptr;
    std::array<QLabel*, 6> Label8{};
    QLineEdit* txtStationID = nullptr;
    QLineEdit* txtFunID = nullptr;
    QLineEdit* txtStartID = nullptr;
    QLineEdit* txtDataLength = nullptr;
    std::array<QLabel*, 13> lblDanWei{};
    std::array<QLineEdit*, 8> txtValue{};
    QLineEdit* txtTimerSet = nullptr;
    QPushButton* comDoOnce = nullptr;
    QPushButton* cmdOneM = nullptr;
    QPushButton* cmdStopOnce = nullptr;
    LineControl* Line2 = nullptr;
    QLabel* Label7 = nullptr;
    QPlainTextEdit* txtCommand = nullptr;
    QPlainTextEdit* txtState = nullptr;

    // Frame12 "设备地址修改操作"
    QGroupBox* Frame12 = nullptr;
    std::array<QLabel*, 14> Label2{};
    std::array<QLineEdit*, 2> txtSetID{};
    QPushButton* cmdChangeID = nullptr;
    QPushButton* cmdReadAdd = nullptr;

    // Frame3 "数据及参数查询", never shown
    QGroupBox* Frame3 = nullptr;
    std::array<QPushButton*, 6> cmdSet{};
    QLineEdit* TXTtype = nullptr;
    QPushButton* Command2 = nullptr;
    QTimer* Timer2 = nullptr;

    void setupUi(QWidget* frmMain);

    // The lamp image in front (the last of the three in Picture2's stacking order).
    QLabel* frontLamp() const;
};

} // namespace qv
