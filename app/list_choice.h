#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QComboBox;

namespace qv {

// The choices made in an editable list: `chosen` is emitted when the user chooses an item from
// the list's open popup, with the mouse or with the keyboard, and at no other time. Typing
// changes only the text: neither Return nor leaving the edit field with a text that names an
// item counts as a choice, and the arrow keys and the wheel do not step through the items of
// the closed box.
//
// QComboBox::activated does not draw that line. The box listens to its edit field's
// editingFinished (Return, or the focus leaving with a changed text) and, when the text names
// an item, makes that item current and emits activated as if it had been chosen; the arrow keys
// and the wheel on the closed box emit it too. Only the activations that come while the open
// popup is taking a mouse release, Return or Enter are passed on.
class ListChoice : public QObject {
    Q_OBJECT

public:
    // Watches `list`, which must be editable, and lives as long as it.
    explicit ListChoice(QComboBox* list);

signals:
    void chosen(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool choosingInput(const QEvent* event);
    void passOnChoice(int index);
    bool closedBoxStep(QObject* watched, const QEvent* event) const;

    QComboBox* list_;
    // Kept from the start, as plain widgets: the filter must not ask the list for them while it
    // is being taken down, nor treat them as their own classes once their destructors have run,
    // as their last events come in.
    QPointer<QWidget> edit_;
    QPointer<QWidget> view_;
    QPointer<QWidget> viewport_;
    // Set while the open popup takes a mouse release, Return or Enter (the inputs with which it
    // chooses an item, which it reports through activated before the input has been handled),
    // and cleared once the event loop has moved on or the choice has been passed on.
    bool popupInput_ = false;
};

} // namespace qv
