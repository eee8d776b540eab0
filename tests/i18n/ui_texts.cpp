/*
 * Gathers and measures the texts of a widget tree for the interface tests, and switches the
 * interface language for a scope. The walks take the tree as it stands, hidden widgets included,
 * so a test must first bring the widgets into the state it wants looked at. The measuring checks
 * compute what a text needs and what its control leaves it, both in pixels, and add an Overflow to
 * a shared list where the need is greater. List boxes are measured by a walk of their own, so a
 * test can judge them apart from the other controls.
 */
#include "ui_texts.h"

#include "etched_frame.h"
#include "ui_language.h"

#include <QAbstractAxis>
#include <QAbstractButton>
#include <QAbstractSeries>
#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// QLineEdit keeps this many pixels clear on either side of its text.
constexpr int kLineEditMargin = 2;

// Falls back to the class name, so that a widget without an object name can still be told in a
// failure message.
QString NameOf(const QObject* o) {
    return o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className())
                                     : o->objectName();
}

// The text as a button draws it: "&&" is an ampersand, a lone "&" marks the mnemonic.
QString WithoutMnemonic(const QString& text) {
    QString out;
    // Skipping the ampersand and then appending what follows handles both cases at once: "&Open"
    // gives "Open" and "A && B" gives "A & B". An ampersand at the very end has nothing to mark
    // and is kept.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// Where a label starts a line of its text, from its alignment.
int LineStart(const QLabel* label, const QRect& room, int width) {
    // visualAlignment turns left and right round for a right-to-left label, so the tests below
    // compare with the side really drawn on.
    const Qt::Alignment h = QStyle::visualAlignment(label->layoutDirection(), label->alignment()) &
                            Qt::AlignHorizontal_Mask;
    if (h & Qt::AlignHCenter) {
        // A line wider than the room starts left of it: 120 px in a room of 100 start at -10, and
        // CheckLabel then finds the first character outside.
        return room.left() + (room.width() - width) / 2;
    }
    if (h & Qt::AlignRight) {
        // QRect::right() is the last pixel inside, hence the 1: a room from 0 to 99 and a line of
        // 30 px give a start at 70.
        return room.right() + 1 - width;
    }
    return room.left();
}

// Works in the label's own coordinates and goes through each line character by character, so that
// blanks at the end of a line may stick out or be covered. A line is reported once at most, at its
// first character that fails.
void CheckLabel(const QLabel* label, std::vector<Overflow>& out) {
    if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
        return; // wrapped and rich texts are laid out by the label itself
    }
    const QFontMetrics fm(label->font());
    const QRect room = label->contentsRect();
    // Visible siblings drawn above the label (later in the stacking order) hide what lies
    // under them.
    std::vector<std::pair<int, int>> covers;
    // A label without a parent has no siblings, so only its own edges limit it.
    if (const QObject* parent = label->parent()) {
        const QObjectList& siblings = parent->children();
        // Qt keeps child widgets in stacking order, the topmost last, so the search begins just
        // behind the label itself.
        for (qsizetype i = siblings.indexOf(label) + 1; i < siblings.size(); ++i) {
            const auto* w = qobject_cast<const QWidget*>(siblings[i]);
            // The children also include objects that are no widgets, such as layouts. Hidden
            // siblings cover nothing, and a sibling that is a window of its own does not lie in
            // the parent.
            if (w == nullptr || w->isHidden() || w->isWindow()) {
                continue;
            }
            const QRect g = w->geometry();
            const QRect l = label->geometry();
            // Sharing one row of pixels with the label is enough, and the sibling then counts as a
            // cover for all lines of the label, whichever row it is.
            if (g.top() <= l.bottom() && g.bottom() >= l.top()) {
                // Both geometries are in the parent's coordinates; taking off the label's left
                // edge gives its own. With the label at 10, a sibling over pixels 50 to 99 becomes
                // the span 40 to 90, the end not included.
                covers.emplace_back(g.left() - l.left(), g.right() + 1 - l.left());
            }
        }
    }
    for (const QString& line : label->text().split(QLatin1Char('\n'))) {
        const int start = LineStart(label, room, fm.horizontalAdvance(line));
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i].isSpace()) {
                continue;
            }
            // Both edges are measured from the start of the line, so the spacing between
            // neighbouring characters is counted as in the whole text. With 8 px a character and a
            // start at 10, the second one spans 18 to 26.
            const int x0 = start + fm.horizontalAdvance(line.left(i));
            const int x1 = start + fm.horizontalAdvance(line.left(i + 1));
            if (x0 < room.left() || x1 > room.right() + 1) {
                // The need given here is the right edge of the first character outside, not the
                // width of the whole line.
                out.push_back({NameOf(label), line, x1, room.right() + 1});
                break;
            }
            bool hidden = false;
            for (const auto& [c0, c1] : covers) {
                // The spans are half-open, so a character that ends exactly where a cover begins
                // is still visible.
                if (x1 > c0 && x0 < c1) {
                    out.push_back({NameOf(label), line, x1, c0});
                    hidden = true;
                    break;
                }
            }
            if (hidden) {
                // Leaves the line after its first covered character; the inner break only ended
                // the search through the covers.
                break;
            }
        }
    }
}

void CheckButton(const QAbstractButton* button, std::vector<Overflow>& out) {
    if (button->text().isEmpty()) {
        return;
    }
    // The style works out the contents from this option, so it has to carry the button's state,
    // icon and features as the real drawing would.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    const QStyle* style = button->style();
    // The mnemonic mark takes no room on the screen and must not be counted.
    const int text = QFontMetrics(button->font()).horizontalAdvance(WithoutMnemonic(option.text));
    int needed = text;
    int room = 0;
    if (qobject_cast<const QCheckBox*>(button) != nullptr) {
        // This rectangle already leaves out the indicator, so the text is compared as it is,
        // without a margin.
        room = style->subElementRect(QStyle::SE_CheckBoxContents, &option, button).width();
    } else if (qobject_cast<const QRadioButton*>(button) != nullptr) {
        room = style->subElementRect(QStyle::SE_RadioButtonContents, &option, button).width();
    } else {
        if (const auto* push = qobject_cast<const QPushButton*>(button)) {
            // A style may set the contents further in to leave room for the default button's
            // frame, which makes less room for the text.
            if (push->autoDefault() || push->isDefault()) {
                option.features |= QStyleOptionButton::AutoDefaultButton;
            }
            if (push->isFlat()) {
                option.features |= QStyleOptionButton::Flat;
            }
        }
        // As the style sizes a button: the text, the button margin, the frame on either side.
        needed += style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        if (!option.icon.isNull()) {
            // The icon stands beside the text, with 4 px between them: an icon 16 px wide adds 20.
            needed += option.iconSize.width() + 4;
        }
        room = style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    // A text that fills the room exactly fits.
    if (needed > room) {
        out.push_back({NameOf(button), button->text(), needed, room});
    }
}

void CheckGroupBox(const QGroupBox* box, std::vector<Overflow>& out) {
    if (box->title().isEmpty()) {
        return;
    }
    int needed = 0;
    if (const auto* etched = qobject_cast<const EtchedFrame*>(box)) {
        // The caption is cut into the top edge; as much edge is left on its right as on its
        // left.
        const QRect caption = etched->captionRect();
        // For a caption from pixel 8 to 71 this gives 72 + 8 = 80, so the box must be at least 80
        // px wide.
        needed = caption.right() + 1 + caption.left();
    } else {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = box->alignment();
        if (box->isCheckable()) {
            // The check box stands before the title and pushes it along, so without this flag the
            // title's right edge would come out too small.
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        }
        needed = box->style()
                     ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box)
                     .right() +
                 1;
    }
    if (needed > box->width()) {
        out.push_back({NameOf(box), box->title(), needed, box->width()});
    }
}

void CheckComboBox(const QComboBox* combo, std::vector<Overflow>& out) {
    int room = 0;
    // An editable box draws its text in a line edit, which has its own margins: contents 100 px
    // wide leave 96 for the text.
    if (const QLineEdit* edit = combo->lineEdit()) {
        room = edit->contentsRect().width() - 2 * kLineEditMargin;
    } else {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.frame = combo->hasFrame();
        room =
            combo->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                .width();
    }
    const QFontMetrics fm(combo->font());
    // The current text is measured besides the items, since in an editable box it need not be one
    // of them. When it is one and too wide, it is reported twice.
    QStringList texts{combo->currentText()};
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    for (const QString& text : texts) {
        if (fm.horizontalAdvance(text) > room) {
            out.push_back({NameOf(combo), text, fm.horizontalAdvance(text), room});
        }
    }
}

} // namespace

LanguageScope::LanguageScope(UiLanguage language) {
    const UiLanguageResult result = UseUiLanguage(language);
    // A constructor cannot use ASSERT, so a failed switch marks the test as failed and the test
    // goes on.
    EXPECT_EQ(result.status, UiLanguageResult::Status::Ok) << result.missing.toStdString();
}

LanguageScope::~LanguageScope() {
    // Goes back to Chinese, not to the language before, so after an inner scope has ended an outer
    // English one is in Chinese too.
    UseUiLanguage(UiLanguage::Chinese);
}

bool HasCjk(const QString& text) {
    // Looks at UTF-16 units, not whole characters. A high surrogate alone is enough, so anything
    // beyond the BMP counts, emoji included. The full-width colon U+FF1A falls in the last range,
    // while a degree sign, U+00B0, falls in none.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool cjk = (u >= 0x2E80 && u <= 0x2FDF) || // radicals
                         (u >= 0x3000 && u <= 0x303F) || // CJK punctuation
                         (u >= 0x3400 && u <= 0x4DBF) || // extension A
                         (u >= 0x4E00 && u <= 0x9FFF) || // unified ideographs
                         (u >= 0xF900 && u <= 0xFAFF) || // compatibility ideographs
                         (u >= 0xFF00 && u <= 0xFFEF) || // full-width forms
                         c.isHighSurrogate();            // the extensions beyond the BMP
        if (cjk) {
            return true;
        }
    }
    return false;
}

QStringList ShownTexts(const QWidget* root) {
    QStringList texts;
    // findChildren returns descendants only, so the root is put in by hand.
    QList<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        widgets << w;
    }
    for (const QWidget* w : widgets) {
        const QString name = NameOf(w);
        const auto add = [&](const QString& text) {
            if (!text.isEmpty()) {
                texts << name + QStringLiteral(": ") + text;
            }
        };
        // Only a window shows its title; one set on an inner widget is never seen.
        if (w->isWindow()) {
            add(w->windowTitle());
        }
        add(w->toolTip());
        add(w->statusTip());
        add(w->whatsThis());
        // The checks are separate ifs, as a widget adds its tips and its own kind of text alike.
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            add(label->text());
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            add(button->text());
        }
        if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
            add(box->title());
        }
        if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            add(combo->currentText());
            for (int i = 0; i < combo->count(); ++i) {
                add(combo->itemText(i));
            }
        }
        if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
            add(edit->text());
            add(edit->placeholderText());
        }
        if (const auto* area = qobject_cast<const QPlainTextEdit*>(w)) {
            add(area->toPlainText());
            add(area->placeholderText());
        }
        if (const auto* area = qobject_cast<const QTextEdit*>(w)) {
            add(area->toPlainText());
        }
        // The entries of a menu are the actions of the menu widget, which the walk reaches as a
        // descendant.
        for (const QAction* action : w->actions()) {
            add(action->text());
            add(action->iconText());
            add(action->toolTip());
            add(action->statusTip());
        }
        // The chart is a graphics item inside the view, not a widget, so findChildren does not
        // come to its texts.
        if (const auto* view = qobject_cast<const QChartView*>(w)) {
            const QChart* chart = view->chart();
            add(chart->title());
            for (const QAbstractSeries* series : chart->series()) {
                add(series->name());
            }
            for (const QAbstractAxis* axis : chart->axes()) {
                add(axis->titleText());
            }
        }
    }
    return texts;
}

// GoogleTest finds this by the namespace of Overflow and uses it when a comparison of lists fails,
// in place of the raw bytes.
void PrintTo(const Overflow& o, std::ostream* os) {
    *os << o.control.toStdString() << " \"" << o.text.toStdString() << "\" needs " << o.needed
        << " px, has " << o.room;
}

std::vector<Overflow> TextsBeyondTheirControls(const QWidget* root) {
    std::vector<Overflow> out;
    QList<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        widgets << w;
    }
    for (const QWidget* w : widgets) {
        // The three kinds exclude one another, so the first match settles which check applies.
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            CheckLabel(label, out);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            CheckButton(button, out);
        } else if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
            CheckGroupBox(box, out);
        }
    }
    return out;
}

std::vector<Overflow> ListTextsBeyondTheirBoxes(const QWidget* root) {
    std::vector<Overflow> out;
    for (const QComboBox* combo : root->findChildren<QComboBox*>()) {
        CheckComboBox(combo, out);
    }
    return out;
}

} // namespace qv::test
