#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

class QWidget;

namespace qv::bench {

// One named control of a window, as the bare program rebuilds it with a stock widget.
struct CensusEntry {
    int parent = -1; // index of the containing entry; -1 for the window itself
    QString kind;    // QGroupBox, QLabel, QLineEdit, QComboBox, QPushButton, QPlainTextEdit,
                     // QFrame, Line (a drawn line) or QWidget
    QRect geometry;
    bool shown = true; // false for a control hidden on its own
    QString text;      // caption, title or text
    QStringList items; // a list's items
    QStringList fonts; // families, when the control has a font of its own
    int pointSize = 0;
};

// The window and its controls.
struct Census {
    QString title;
    QSize size;
    QStringList fonts;
    int pointSize = 0;
    QVector<CensusEntry> entries;
};

// Every named control under the window, depth first; containers (group boxes, frames, plain
// widgets) are walked into, composite controls (lists, text boxes) are not, since a stock widget
// of the same kind brings the same parts.
Census TakeCensus(const QWidget* window);

// The census as tab-separated lines, UTF-8; false when the file cannot be written or read.
bool WriteCensus(const Census& census, const QString& path);
bool ReadCensus(const QString& path, Census& census);

// "QLabel 51, QLineEdit 14, ..." for the log.
QString CensusSummary(const Census& census);

} // namespace qv::bench
