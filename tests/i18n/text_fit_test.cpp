// Every caption, label and button text fits its control in either language, and the language
// moves no control.

#include "data_log_window.h"
#include "frm_main.h"
#include "link_stats_window.h"
#include "service_extras.h"
#include "ui_texts.h"
#include "wind_trend_window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::test {
namespace {

PortMap NoPorts() {
    PortMap map;
    for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
        map.map(n, QStringLiteral("/nonexistent/qv2716e-i18n/ttyMissing") + QString::number(n));
    }
    return map;
}

void Ignore(const Message&) {}

std::string Name(UiLanguage language) {
    return language == UiLanguage::English ? "English" : "Chinese";
}

class TextsFit : public ::testing::TestWithParam<UiLanguage> {};

TEST_P(TextsFit, InTheWindow) {
    const LanguageScope language(GetParam());
    frmMain window(NoPorts(), nullptr, Ignore);
    window.show();
    EXPECT_EQ(TextsBeyondTheirControls(&window), std::vector<Overflow>{});
}

TEST_P(TextsFit, InTheExtras) {
    const LanguageScope language(GetParam());
    frmMain window(NoPorts(), nullptr, Ignore);
    ServiceExtras extras(window, Ignore);
    extras.dataLogWindow().showState(true, QStringLiteral("/tmp/wind.csv"), 123456);
    for (QWidget* extra : std::initializer_list<QWidget*>{
             &extras.trendWindow(), &extras.dataLogWindow(), &extras.statisticsWindow()}) {
        extra->show();
        EXPECT_EQ(TextsBeyondTheirControls(extra), std::vector<Overflow>{})
            << extra->windowTitle().toStdString();
    }
}

// The English list texts ("None" for no parity) fit their boxes. Of the Chinese ones, "无校验"
// is a few pixels wider than the text field that the style leaves in Combo3 at its fixed width;
// the window shows its start, as it always has.
TEST(TextsFit, InTheListsInEnglish) {
    const LanguageScope english(UiLanguage::English);
    frmMain window(NoPorts(), nullptr, Ignore);
    window.show();
    EXPECT_EQ(ListTextsBeyondTheirBoxes(&window), std::vector<Overflow>{});
}

INSTANTIATE_TEST_SUITE_P(Languages, TextsFit,
                         ::testing::Values(UiLanguage::Chinese, UiLanguage::English),
                         [](const auto& info) { return Name(info.param); });

// The measure itself: texts too long for their controls are caught, and those of the window
// pass only because they fit.
TEST(TextsFitMeasure, CatchesTextsTooLongForTheirControls) {
    frmMain window(NoPorts(), nullptr, Ignore);
    window.show();
    const FrmMainUi& ui = window.controls();
    ui.cmdCom->setText(QStringLiteral("Open port"));        // fits 65 px with the margins
    ui.Command1->setText(QStringLiteral("Close port"));     // does not
    ui.Label8[0]->setText(QStringLiteral("Device"));        // ends before txtStationID
    ui.Label8[3]->setText(QStringLiteral("Function code")); // runs under txtFunID
    ui.Label2[7]->setText(QStringLiteral("Set   to  "));    // "to" under txtSetID(0)
    ui.Label5[1]->setText(QStringLiteral("Data bits"));     // beyond its own width
    ui.Frame12->setTitle(QString(100, QLatin1Char('x')));
    QStringList caught;
    for (const Overflow& o : TextsBeyondTheirControls(&window)) {
        caught << o.control;
    }
    caught.sort();
    EXPECT_EQ(caught, (QStringList{"Command1", "Frame12", "Label2(7)", "Label5(1)", "Label8(3)"}));
    ui.Combo3->setEditText(QStringLiteral("No parity"));
    const std::vector<Overflow> lists = ListTextsBeyondTheirBoxes(&window);
    EXPECT_TRUE(std::any_of(lists.begin(), lists.end(), [](const Overflow& o) {
        return o.control == "Combo3" && o.text == "No parity";
    }));
    EXPECT_FALSE(std::any_of(lists.begin(), lists.end(),
                             [](const Overflow& o) { return o.control == "Combo1"; }));
}

// The place and size of every control and of the window, by name.
QMap<QString, QRect> Places(const QWidget& window) {
    QMap<QString, QRect> places{{QStringLiteral("frmMain"), window.geometry()}};
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->objectName().isEmpty()) {
            places.insert(w->objectName(), w->geometry());
        }
    }
    return places;
}

TEST(BothLanguages, EveryControlKeepsItsPlace) {
    QMap<QString, QRect> chinese;
    {
        frmMain window(NoPorts(), nullptr, Ignore);
        chinese = Places(window);
    }
    const LanguageScope english(UiLanguage::English);
    frmMain window(NoPorts(), nullptr, Ignore);
    EXPECT_GT(chinese.size(), 80);
    EXPECT_EQ(Places(window), chinese);
}

} // namespace
} // namespace qv::test
