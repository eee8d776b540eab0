// The reference for the tool's start-up: a plain Qt Widgets window with the controls that the
// census of the tool's window lists (qv-bench-startup --census), made from stock widgets, shown
// the same way. At the first paint it prints the moment and its peak memory and ends.
//
//   qv-bench-bare [--idle SECONDS] CENSUS_FILE
//
// --idle leaves the window alone that long after its first paint and prints its CPU share.

#include "first_paint_probe.h"
#include "widget_census.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <vector>

namespace {

QWidget* Make(const qv::bench::CensusEntry& e, QWidget* parent) {
    const QString& kind = e.kind;
    if (kind == QLatin1String("QGroupBox")) {
        return new QGroupBox(e.text, parent);
    }
    if (kind == QLatin1String("QLabel")) {
        return new QLabel(e.text, parent);
    }
    if (kind == QLatin1String("QLineEdit")) {
        return new QLineEdit(e.text, parent);
    }
    if (kind == QLatin1String("QPushButton")) {
        return new QPushButton(e.text, parent);
    }
    if (kind == QLatin1String("QPlainTextEdit")) {
        return new QPlainTextEdit(e.text, parent);
    }
    if (kind == QLatin1String("QComboBox")) {
        auto* list = new QComboBox(parent);
        list->setEditable(true);
        list->addItems(e.items);
        list->setEditText(e.text);
        return list;
    }
    if (kind == QLatin1String("QFrame")) {
        return new QFrame(parent);
    }
    if (kind == QLatin1String("Line")) {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        return line;
    }
    return new QWidget(parent);
}

} // namespace

int main(int argc, char** argv) {
    const std::chrono::milliseconds idle = qv::bench::TakeIdleOption(argc, argv);
    QApplication app(argc, argv);
    qv::bench::Census census;
    if (argc != 2 || !qv::bench::ReadCensus(QString::fromLocal8Bit(argv[1]), census)) {
        std::fprintf(stderr, "usage: qv-bench-bare [--idle SECONDS] CENSUS_FILE (written by "
                             "qv-bench-startup)\n");
        return 2;
    }
    QWidget window;
    window.setWindowTitle(census.title);
    QFont face;
    face.setFamilies(census.fonts);
    face.setPointSize(census.pointSize);
    window.setFont(face);
    window.resize(census.size);

    std::vector<QWidget*> made;
    for (const qv::bench::CensusEntry& e : census.entries) {
        QWidget* parent = e.parent < 0 ? &window : made[static_cast<std::size_t>(e.parent)];
        QWidget* w = Make(e, parent);
        w->setGeometry(e.geometry);
        if (!e.fonts.isEmpty()) {
            QFont own;
            own.setFamilies(e.fonts);
            own.setPointSize(e.pointSize);
            w->setFont(own);
        }
        if (!e.shown) {
            w->setVisible(false);
        }
        made.push_back(w);
    }
    if (const QScreen* screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    new qv::bench::FirstPaintProbe(&window, idle);
    window.show();
    return QApplication::exec();
}
