#pragma once

#include <QMessageBox>
#include <QString>

namespace qv {

// A message a handler shows: the exact text, the box's title and its icon, in the application's
// language.
struct Message {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

    friend bool operator==(const Message&, const Message&) = default;
};

} // namespace qv
