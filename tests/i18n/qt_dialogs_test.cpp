// Qt's own texts in the window's dialogs (the buttons of its message boxes, the file dialog of
// the data log) speak the window's language.

#include "data_log_window.h"
#include "event_pump.h"
#include "frm_main.h"
#include "message_box_meeting.h"
#include "ui_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

struct DialogLanguageCase {
    const char* name;
    UiLanguage language;
    const char* ok;       // the message box's one button
    const char* save;     // the file dialog's accept button
    const char* fileName; // the file dialog's label of the name field
};

void PrintTo(const DialogLanguageCase& row, std::ostream* out) {
    *out << row.name;
}

class QtDialogs : public ::testing::TestWithParam<DialogLanguageCase> {};

// No port opens: a poll finds the port closed and says so in the window's real message box.
PortMap NoPorts() {
    PortMap map;
    for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
        map.map(n, QStringLiteral("/nonexistent/qv2716e-i18n/ttyMissing") + QString::number(n));
    }
    return map;
}

TEST_P(QtDialogs, MessageBoxButton) {
    const DialogLanguageCase& row = GetParam();
    const LanguageScope language(row.language);
    frmMain window(NoPorts());
    QString button;
    MeetMessageBox(window.controls().comDoOnce,
                   [&](QMessageBox& box) { button = box.button(QMessageBox::Ok)->text(); });
    EXPECT_EQ(button, QString::fromUtf8(row.ok));
}

TEST_P(QtDialogs, DataLogFileDialog) {
    const DialogLanguageCase& row = GetParam();
    const LanguageScope language(row.language);
    DataLogWindow log(nullptr);
    QStringList texts;
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        auto* dialog = log.findChild<QFileDialog*>();
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        poller.stop();
        for (const QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
            texts << b->text();
        }
        for (const QLabel* l : dialog->findChildren<QLabel*>()) {
            texts << l->text();
        }
        dialog->reject();
    });
    poller.start(10);
    QTimer::singleShot(5000, &poller, [&] { // a bound, should no dialog ever open
        if (auto* dialog = log.findChild<QFileDialog*>()) {
            dialog->reject();
        }
        poller.stop();
    });
    log.startButton()->click();
    // Should the dialog not be modal, its texts come while the events run.
    ASSERT_TRUE(PumpUntil([&] { return !poller.isActive(); }, 6s));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(row.save))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(row.fileName))) << texts.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, QtDialogs,
                         ::testing::Values(DialogLanguageCase{"Chinese", UiLanguage::Chinese,
                                                              "确定", "保存(&S)", "文件名称(&N)："},
                                           DialogLanguageCase{"English", UiLanguage::English, "OK",
                                                              "&Save", "File &name:"}),
                         [](const ::testing::TestParamInfo<DialogLanguageCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace qv::test
