// The tool's program up to its first paint: the application object, the command line, the
// window built and centred as qv2716e-tool builds it, shown. At the first paint it prints the
// moment and its peak memory (FirstPaintProbe) and ends.
//
//   qv-bench-startup [--census FILE] [--idle SECONDS] [tool options such as --port 1=/dev/pts/3]
//
// --census FILE also writes the window's controls for the bare program to rebuild; --idle
// leaves the window alone that long after its first paint and prints its CPU share.

#include "command_line.h"
#include "cursor_blink_rest.h"
#include "first_paint_probe.h"
#include "frm_main.h"
#include "painting_setup.h"
#include "widget_census.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    // The benchmark's own options are taken out before the tool's command line is read.
    const std::chrono::milliseconds idle = qv::bench::TakeIdleOption(argc, argv);
    QString censusPath;
    std::vector<char*> toolArgv{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--census") == 0 && i + 1 < argc) {
            censusPath = QString::fromLocal8Bit(argv[++i]);
        } else {
            toolArgv.push_back(argv[i]);
        }
    }
    int toolArgc = static_cast<int>(toolArgv.size());
    toolArgv.push_back(nullptr);

    const QString program = QStringLiteral("qv2716e-tool");
    qv::ChoosePaintingPath();
    QApplication app(toolArgc, toolArgv.data());
    QApplication::setApplicationName(program);
    const qv::CommandLine line = qv::ParseCommandLine(QApplication::arguments().mid(1));
    if (line.status != qv::CommandLine::Status::Ok) {
        std::fprintf(stderr, "qv-bench-startup: %s\n", qPrintable(line.error));
        return 2;
    }
    qv::frmMain window(line.ports);
    // As the program does: idle, the window does not wake for a blinking cursor.
    qv::CursorBlinkRest cursorRest;
    if (const QScreen* screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    bool censusWritten = true;
    new qv::bench::FirstPaintProbe(&window, idle, [&] {
        if (censusPath.isEmpty()) {
            return;
        }
        const qv::bench::Census census = qv::bench::TakeCensus(&window);
        censusWritten = qv::bench::WriteCensus(census, censusPath);
        std::fprintf(stderr, "qv-bench-startup: %s\n",
                     qPrintable(qv::bench::CensusSummary(census)));
    });
    window.show();
    const int status = QApplication::exec();
    return censusWritten ? status : 1;
}
