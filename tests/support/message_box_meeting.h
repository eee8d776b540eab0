#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace qv::test {

// Clicks `button`, whose handler shows a modal message box and returns once the box is closed,
// and meets the box while it is open: `meet` sees it, then its OK button closes it. Should no
// box open, the wait ends after a bound with `meet` never called. For the window's tests, which
// drive the real, modal box.
inline void MeetMessageBox(QAbstractButton* button, const std::function<void(QMessageBox&)>& meet) {
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        poller.stop();
        meet(*box);
        box->button(QMessageBox::Ok)->click();
    });
    poller.start(10);
    QTimer::singleShot(5000, &poller, [&] { // a bound, should no box ever open
        if (auto* w = QApplication::activeModalWidget()) {
            w->close();
        }
        poller.stop();
    });
    button->click(); // returns once the box is closed
}

} // namespace qv::test
