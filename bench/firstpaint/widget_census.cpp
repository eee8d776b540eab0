/*
 * Takes a snapshot of a window's named controls, stores it as tab-separated text and reads it
 * back. TakeCensus walks the widget tree depth first into one flat list, in which an entry names
 * its container by index. WriteCensus and ReadCensus share one line format, a window line of 6
 * fields and control lines of 12, so a field added to one must be added to the other at the same
 * place. CensusSummary condenses the list into a count for each kind.
 */
#include "widget_census.h"

#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextStream>
#include <QWidget>

#include <cstring>

namespace qv::bench {
namespace {

const QChar kItemSeparator = QChar(0x1F); // unit separator: never in a caption
const QChar kTab = QLatin1Char('\t');

// The order of the tests matters. QLabel and QPlainTextEdit derive from QFrame, so QFrame is tried
// after them; tried first, it would claim every label. A class that matches no test is reported as
// QWidget.
QString KindOf(const QWidget* w) {
    if (qobject_cast<const QPlainTextEdit*>(w)) {
        return QStringLiteral("QPlainTextEdit");
    }
    if (qobject_cast<const QComboBox*>(w)) {
        return QStringLiteral("QComboBox");
    }
    if (qobject_cast<const QLineEdit*>(w)) {
        return QStringLiteral("QLineEdit");
    }
    if (qobject_cast<const QPushButton*>(w)) {
        return QStringLiteral("QPushButton");
    }
    if (qobject_cast<const QGroupBox*>(w)) {
        return QStringLiteral("QGroupBox");
    }
    if (qobject_cast<const QLabel*>(w)) {
        return QStringLiteral("QLabel");
    }
    if (qobject_cast<const QFrame*>(w)) {
        return QStringLiteral("QFrame");
    }
    // The window's lines are widgets of the tool's own that draw one stroke.
    if (std::strstr(w->metaObject()->className(), "LineControl") != nullptr) {
        return QStringLiteral("Line");
    }
    return QStringLiteral("QWidget");
}

// Tells Walk which kinds to descend into. The fallback kind QWidget is among them, while the inner
// widgets of a combo box or a text edit stay out of the census.
bool IsContainer(const QString& kind) {
    return kind == QLatin1String("QGroupBox") || kind == QLatin1String("QFrame") ||
           kind == QLatin1String("QWidget");
}

QString TextOf(const QWidget* w) {
    if (const auto* e = qobject_cast<const QPlainTextEdit*>(w)) {
        return e->toPlainText();
    }
    if (const auto* c = qobject_cast<const QComboBox*>(w)) {
        return c->currentText();
    }
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) {
        return e->text();
    }
    if (const auto* b = qobject_cast<const QPushButton*>(w)) {
        return b->text();
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
        return g->title();
    }
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        return l->text();
    }
    return {};
}

void Walk(const QWidget* container, int parent, Census& census) {
    for (const QObject* child : container->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        // A widget without a name is passed over together with everything inside it, and so is a
        // child that is a window of its own, such as a dialog.
        if (w == nullptr || w->objectName().isEmpty() || w->isWindow()) {
            continue;
        }
        CensusEntry e;
        e.parent = parent;
        e.kind = KindOf(w);
        e.geometry = w->geometry();
        // Unlike isVisible, isHidden does not depend on the ancestors, so a control inside a
        // hidden group can still count as shown.
        e.shown = !w->isHidden();
        e.text = TextOf(w);
        if (const auto* c = qobject_cast<const QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i) {
                e.items << c->itemText(i);
            }
        }
        // Only a font set on the widget itself is recorded, not one it inherits.
        if (w->testAttribute(Qt::WA_SetFont)) {
            e.fonts = w->font().families();
            e.pointSize = w->font().pointSize();
        }
        census.entries.append(e);
        if (IsContainer(e.kind)) {
            // The entry just appended is the parent of what follows, so its index is the size less
            // one. Controls directly in the window have parent -1.
            Walk(w, static_cast<int>(census.entries.size()) - 1, census);
        }
    }
}

// A tab or a newline in a caption would break the line format. The newline becomes U+2028, which
// Unflat turns back; the tab becomes a space and stays one.
QString Flat(QString text) {
    return text.replace(kTab, QLatin1Char(' ')).replace(QLatin1Char('\n'), QChar(0x2028));
}

QString Unflat(QString text) {
    return text.replace(QChar(0x2028), QLatin1Char('\n'));
}

} // namespace

Census TakeCensus(const QWidget* window) {
    Census census;
    census.title = window->windowTitle();
    census.size = window->size();
    census.fonts = window->font().families();
    census.pointSize = window->font().pointSize();
    Walk(window, -1, census);
    return census;
}

bool WriteCensus(const Census& census, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QTextStream out(&file);
    out << "window" << kTab << Flat(census.title) << kTab << census.size.width() << kTab
        << census.size.height() << kTab << census.fonts.join(kItemSeparator) << kTab
        << census.pointSize << '\n';
    for (const CensusEntry& e : census.entries) {
        out << "control" << kTab << e.parent << kTab << e.kind << kTab << e.geometry.x() << kTab
            << e.geometry.y() << kTab << e.geometry.width() << kTab << e.geometry.height() << kTab
            << (e.shown ? 1 : 0) << kTab << Flat(e.text) << kTab << e.items.join(kItemSeparator)
            << kTab << e.fonts.join(kItemSeparator) << kTab << e.pointSize << '\n';
    }
    return out.status() == QTextStream::Ok;
}

// Entries are appended to the census passed in, and parent indexes count from its start, so it
// must come in empty. After a false return it may hold part of the file.
bool ReadCensus(const QString& path, Census& census) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QTextStream in(&file);
    const auto list = [](const QString& s) {
        // Splitting an empty string would give a list of one empty item, not an empty list.
        return s.isEmpty() ? QStringList() : s.split(kItemSeparator);
    };
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(kTab);
        if (f.value(0) == QLatin1String("window") && f.size() == 6) {
            census.title = Unflat(f[1]);
            census.size = QSize(f[2].toInt(), f[3].toInt());
            census.fonts = list(f[4]);
            census.pointSize = f[5].toInt();
        } else if (f.value(0) == QLatin1String("control") && f.size() == 12) {
            CensusEntry e;
            e.parent = f[1].toInt();
            e.kind = f[2];
            e.geometry = QRect(f[3].toInt(), f[4].toInt(), f[5].toInt(), f[6].toInt());
            e.shown = f[7] == QLatin1String("1");
            e.text = Unflat(f[8]);
            e.items = list(f[9]);
            e.fonts = list(f[10]);
            e.pointSize = f[11].toInt();
            // The entry is not in the list yet, so with 3 entries read the parent may be at most
            // 2, and the first control can only have a negative one.
            if (e.parent >= static_cast<int>(census.entries.size())) {
                return false; // a container comes before what it contains
            }
            census.entries.append(e);
        } else {
            return false;
        }
    }
    // A file with a window line but no controls counts as a failed read.
    return !census.entries.isEmpty();
}

QString CensusSummary(const Census& census) {
    // QMap iterates in key order, so the kinds come out sorted, as in "3 controls: QLabel 2,
    // QLineEdit 1".
    QMap<QString, int> counts;
    for (const CensusEntry& e : census.entries) {
        ++counts[e.kind];
    }
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    }
    return QStringLiteral("%1 controls: %2").arg(census.entries.size()).arg(parts.join(", "));
}

} // namespace qv::bench
