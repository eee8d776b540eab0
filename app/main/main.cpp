// qv2716e-tool: the service tool's window, started on the ports the command line maps.

#include "cursor_blink_rest.h"
#include "frm_main.h"
#include "painting_setup.h"
#include "port_map.h"
#include "service_extras.h"
#include "ui_language.h"

#include <QApplication>
#include <QScreen>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

bool WantsVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            return true;
        }
    }
    return false;
}

bool PlatformChosen(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) {
            return true;
        }
    }
    return std::getenv("QT_QPA_PLATFORM") != nullptr;
}

bool DisplayAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

} // namespace

int main(int argc, char** argv) {
    // A write to a pipe or socket whose reader has gone fails with EPIPE, which the writer
    // reports, instead of ending the program with the user's work.
    std::signal(SIGPIPE, SIG_IGN);
    const QString program = QStringLiteral("qv2716e-tool");
    // Help, the version and the display test come before the application object, which needs
    // a display.
    if (WantsHelp(argc, argv)) {
        std::fputs(qv::Usage(program).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (WantsVersion(argc, argv)) {
        std::puts("qv2716e-tool " QV_VERSION);
        return 0;
    }
    if (!PlatformChosen(argc, argv) && !DisplayAvailable()) {
        std::fputs("qv2716e-tool: no display (DISPLAY is not set); start it from a desktop "
                   "session, or without one as: xvfb-run -a scripts/run\n",
                   stderr);
        return 1;
    }
    qv::ChoosePaintingPath();
    QApplication app(argc, argv);
    QApplication::setApplicationName(program);
    const qv::CommandLine line = qv::ParseCommandLine(QApplication::arguments().mid(1));
    if (line.status == qv::CommandLine::Status::Error) {
        std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(program), qPrintable(line.error),
                     qPrintable(qv::Usage(program)));
        return 2;
    }
    // Before the window is built: every text is given its language as it is made.
    if (!qv::UseUiLanguage(line.language)) {
        std::fprintf(stderr, "%s: the English translation (%s) is missing from this build\n",
                     qPrintable(program), qv::kEnglishTranslation);
        return 1;
    }
    qv::frmMain window(line.ports);
    // Idle on a bench, the window should not wake for a blinking cursor.
    qv::CursorBlinkRest cursorRest;
    // The trend, the data log and the link statistics, on the window's context menu.
    qv::ServiceExtras extras(window);
    if (const QScreen* screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    window.show();
    return QApplication::exec();
}
