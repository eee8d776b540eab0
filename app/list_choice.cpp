#include "list_choice.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace qv {

ListChoice::ListChoice(QComboBox* list)
    : QObject(list), list_(list), edit_(list->lineEdit()), view_(list->view()),
      viewport_(list->view()->viewport()) {
    // view() builds the popup, which puts its own filters on the view and its viewport (they
    // choose the item); filters installed later run first, so these see each input before the
    // popup acts on it.
    view_->installEventFilter(this);
    viewport_->installEventFilter(this);
    edit_->installEventFilter(this);
    list_->installEventFilter(this);
    connect(list_, &QComboBox::activated, this, &ListChoice::passOnChoice);
}

// The inputs with which the open popup chooses an item: a mouse release on it, Return or Enter
// (the popup takes them as a shortcut override, the view as a key).
bool ListChoice::choosingInput(const QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        return true;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

bool ListChoice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.data() || watched == viewport_.data()) {
        if (choosingInput(event) && view_->isVisible() && !popupInput_) {
            popupInput_ = true;
            QTimer::singleShot(0, this, [this] { popupInput_ = false; });
        }
        return false;
    }
    return closedBoxStep(watched, event);
}

// Return in the edit field and the arrow keys and wheel on the closed box would each make an
// item current without a choice; they are swallowed. Alt+Down and F4 still open the list.
bool ListChoice::closedBoxStep(QObject* watched, const QEvent* event) const {
    // The box takes the keys (its edit field forwards focus to it) and hands the edit field
    // those it does not handle itself.
    if (watched != list_ && watched != edit_.data()) {
        return false;
    }
    if (event->type() == QEvent::Wheel) {
        return true;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    case Qt::Key_Down:
        return !key->modifiers().testFlag(Qt::AltModifier);
    default:
        return false;
    }
}

void ListChoice::passOnChoice(int index) {
    if (!popupInput_) {
        return;
    }
    popupInput_ = false;
    emit chosen(index);
}

} // namespace qv
