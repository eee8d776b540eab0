// qv2716e-tool: the service tool's window, started on the ports the command line maps.

#include "command_line.h"
#include "cursor_blink_rest.h"
#include "frm_main.h"
#include "painting_setup.h"
#include "port_discovery.h"
#include "service_extras.h"
#include "ui_language.h"

#include <QApplication>
#include <QScreen>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether `option` is among the arguments, wherever it stands.
bool Given(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            return true;
        }
    }
    return false;
}

bool WantsHelp(int argc, char** argv) {
    return Given(argc, argv, "--help") || Given(argc, argv, "-h");
}

bool WantsVersion(int argc, char** argv) {
    return Given(argc, argv, "--version");
}

// Prints which device each port number opens, with the options given (a --port mapping, or
// the machine's own numbering), before any display is needed. Returns the exit status.
int ListPorts(const QString& program, int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const qv::CommandLine line = qv::ParseCommandLine(arguments);
    if (line.status == qv::CommandLine::Status::Error) {
        std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(program), qPrintable(line.error),
                     qPrintable(qv::Usage(program)));
        return 2;
    }
    const QByteArray listing = qv::PortDiscovery().inForce(line.ports).listing().toLocal8Bit();
    if (listing.isEmpty()) {
        std::fprintf(stderr, "%s: no serial port found\n", qPrintable(program));
    }
    const auto size = static_cast<std::size_t>(listing.size());
    if (std::fwrite(listing.constData(), 1, size, stdout) == size && std::fflush(stdout) == 0 &&
        std::fclose(stdout) == 0) {
        return 0;
    }
    const int error = errno;
    if (error == EPIPE) {
        return 0; // the reader wanted no more: a quiet end
    }
    std::fprintf(stderr, "%s: cannot write the port list: %s\n", qPrintable(program),
                 std::strerror(error));
    return 1;
}

bool PlatformChosen(int argc, char** argv) {
    return Given(argc, argv, "-platform") || std::getenv("QT_QPA_PLATFORM") != nullptr;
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
    // So does the port list, which a technician asks for from any shell.
    if (Given(argc, argv, "--list-ports")) {
        return ListPorts(program, argc, argv);
    }
    if (!PlatformChosen(argc, argv) && !DisplayAvailable()) {
        // What a user of the package has: a desktop, ssh, or the command line. xvfb-run
        // belongs to the developers' scripts, not to a user's machine.
        std::fputs("qv2716e-tool: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start "
                   "it from a desktop session, or over ssh with X forwarding (ssh -X); the "
                   "command line, qv2716e-cli, needs none\n",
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
    const qv::UiLanguageResult language = qv::UseUiLanguage(line.language);
    switch (language.status) {
    case qv::UiLanguageResult::Status::Ok:
        break;
    case qv::UiLanguageResult::Status::TranslationMissing:
        std::fprintf(stderr, "%s: the English translation (%s) is missing from this build\n",
                     qPrintable(program), qPrintable(language.missing));
        return 1;
    case qv::UiLanguageResult::Status::QtTranslationMissing:
        // The window works; only Qt's own buttons and file dialog stay English.
        std::fprintf(stderr,
                     "%s: Qt's Chinese texts (%s) are not installed, so the buttons of its "
                     "dialogs stay English (apt install qt6-translations-l10n)\n",
                     qPrintable(program), qPrintable(language.missing));
        break;
    }
    // Without --port, the machine's own ports, numbered as Windows numbers them.
    qv::frmMain window(qv::PortDiscovery().inForce(line.ports));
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
