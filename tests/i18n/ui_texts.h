#pragma once

#include "ui_language.h"

#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

class QWidget;

// Test failures show texts as text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace qv::test {

// Sets the application's language for the life of a test, and Chinese again after it.
class LanguageScope {
public:
    explicit LanguageScope(UiLanguage language);
    ~LanguageScope();
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;
};

// Whether the text holds Chinese: CJK ideographs, CJK punctuation or full-width forms (the
// full-width colon and comma of the Chinese texts included).
bool HasCjk(const QString& text);

// Every text the widget and its descendants show or offer: titles, captions, label and button
// texts, list items, box texts, tool tips, the texts of their actions (menus), chart titles,
// axis titles and series names. Each as "objectName or class: text".
QStringList ShownTexts(const QWidget* root);

// A caption, label, button or list text wider than the room its control gives it.
struct Overflow {
    QString control;
    QString text;
    int needed = 0;
    int room = 0;

    friend bool operator==(const Overflow&, const Overflow&) = default;
};
void PrintTo(const Overflow& o, std::ostream* os);

// Measures every label, button, check box, radio button, group box caption and list item of
// the widget and its descendants with the control's own font:
// - a label's visible characters (blanks may lie under a box) must lie inside the label and
//   outside every visible sibling drawn above it;
// - a button's text plus the style's margins fits the button (check boxes and radio buttons:
//   the room beside the indicator);
// - a group box caption fits its frame's top edge.
std::vector<Overflow> TextsBeyondTheirControls(const QWidget* root);

// The list boxes' texts and items wider than the text field the style leaves in the box.
std::vector<Overflow> ListTextsBeyondTheirBoxes(const QWidget* root);

} // namespace qv::test
