/*
 * Reads the arguments once from left to right into a CommandLine and returns at the first problem,
 * so an error speaks of the leftmost fault. A --port value goes through ParsePortValue, which
 * checks the number and the device before the result enters the port map; a --lang value is looked
 * up in kLanguages. Help and version end the pass early. Failures leave through Failed, which
 * keeps what was read so far and adds the status and the message. Usage builds the help text from
 * the same port limits that the parser enforces.
 */
#include "command_line.h"

#include <algorithm>
#include <iterator>

namespace qv {
namespace {

constexpr QLatin1StringView kPortOption("--port");
// The joined spelling includes the equals sign, so a prefix test on it does not take a longer word
// such as "--ports" for this option.
constexpr QLatin1StringView kPortOptionJoined("--port=");
constexpr QLatin1StringView kLangOption("--lang");
constexpr QLatin1StringView kLangOptionJoined("--lang=");

// The accepted values of --lang, as the usage and its error name them.
constexpr struct {
    QLatin1StringView code;
    UiLanguage language;
} kLanguages[] = {{QLatin1StringView("zh"), UiLanguage::Chinese},
                  {QLatin1StringView("en"), UiLanguage::English}};

// Worded to fit the messages for a missing value and for a wrong one; a language added to
// kLanguages has to be added here and in Usage by hand.
const QString kLanguageChoice = QStringLiteral("zh (Chinese, the default) or en (English)");

// Reads "N=DEVICE". On failure returns false and says why in *error.
bool ParsePortValue(const QString& value, int* port, QString* device, QString* error) {
    // Splits at the first equals sign, so the device may hold more of them: "3=/dev/a=b" gives the
    // number "3" and the device "/dev/a=b".
    const qsizetype equals = value.indexOf(QLatin1Char('='));
    if (equals < 0) {
        *error = QStringLiteral("--port wants N=DEVICE, not \"%1\"").arg(value);
        return false;
    }
    const QString number = value.left(equals);
    // Digits are checked by hand because toInt() would also accept a sign or surrounding spaces,
    // as in "+3". An empty number, as in "=/dev/ttyS0", fails here too.
    bool digitsOnly = !number.isEmpty();
    for (const QChar c : number) {
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    }
    // A number too long for an int makes toInt() return 0, which lies below the first port and is
    // refused by the range test. Leading zeros pass: "007" is port 7.
    const int n = digitsOnly ? number.toInt() : 0;
    if (!digitsOnly || n < PortMap::kFirst || n > PortMap::kLast) {
        *error = QStringLiteral("--port: the port number must be %1 to %2, not \"%3\"")
                     .arg(PortMap::kFirst)
                     .arg(PortMap::kLast)
                     .arg(number);
        return false;
    }
    *device = value.mid(equals + 1);
    if (device->isEmpty()) {
        *error = QStringLiteral("--port %1=: the device path is empty").arg(n);
        return false;
    }
    // A server named wrongly is said so here, not found out at the first open.
    if (const QString problem = PortMap::problemWith(*device); !problem.isEmpty()) {
        *error = QStringLiteral("--port %1=: %2").arg(n).arg(problem);
        return false;
    }
    *port = n;
    // *port is written only on success, while *device may already hold the refused text after a
    // failure; callers must use neither unless this returns true.
    return true;
}

// Takes the line by value, so the caller's own copy stays unchanged and options read before the
// error are still in the result.
CommandLine Failed(CommandLine line, const QString& error) {
    line.status = CommandLine::Status::Error;
    line.error = error;
    return line;
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool languageGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // Returns at once, so what follows is not checked: "--help --bogus" shows the help, but
        // "--bogus --help" is an error.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.status = CommandLine::Status::Help;
            return line;
        }
        if (argument == QLatin1String("--version")) {
            line.status = CommandLine::Status::Version;
            return line;
        }
        // Only sets a flag and reads on, so --port options after it still count and repeating it
        // does no harm.
        if (argument == QLatin1String("--list-ports")) {
            line.listPorts = true;
            continue;
        }
        if (argument == kLangOption || argument.startsWith(kLangOptionJoined)) {
            // Must come before the value is fetched, since at() may not be called past the end of
            // the list.
            if (argument == kLangOption && i + 1 >= arguments.size()) {
                return Failed(line,
                              QStringLiteral("--lang needs a value: %1").arg(kLanguageChoice));
            }
            // The separate form consumes the next argument whatever it looks like: "--lang --help"
            // takes "--help" as the language code and fails the lookup below.
            const QString code = argument == kLangOption ? arguments.at(++i)
                                                         : argument.mid(kLangOptionJoined.size());
            // Tested before the code is looked up, so a second --lang is refused even when it
            // repeats the same language or names an unknown one.
            if (languageGiven) {
                return Failed(line, QStringLiteral("--lang is given twice"));
            }
            // The comparison is case-sensitive: "EN" is not accepted for "en".
            const auto* known = std::find_if(std::begin(kLanguages), std::end(kLanguages),
                                             [&](const auto& l) { return l.code == code; });
            if (known == std::end(kLanguages)) {
                // The two-string arg() fills both places in one pass, so a "%1" typed by the user
                // appears as typed.
                return Failed(
                    line,
                    QStringLiteral("--lang must be %1, not \"%2\"").arg(kLanguageChoice, code));
            }
            line.language = known->language;
            languageGiven = true;
            continue;
        }
        QString value;
        if (argument == kPortOption) {
            if (i + 1 >= arguments.size()) {
                return Failed(line, QStringLiteral("--port needs a value N=DEVICE"));
            }
            value = arguments.at(++i);
        } else if (argument.startsWith(kPortOptionJoined)) {
            // "--port=3=/dev/ttyS0" leaves "3=/dev/ttyS0", the same text the separate form
            // delivers.
            value = argument.mid(kPortOptionJoined.size());
        } else if (argument.startsWith(QLatin1Char('-'))) {
            return Failed(line, QStringLiteral("unknown option \"%1\"").arg(argument));
        } else {
            return Failed(line, QStringLiteral("unexpected argument \"%1\"").arg(argument));
        }
        int port = 0;
        QString device;
        QString error;
        if (!ParsePortValue(value, &port, &device, &error)) {
            return Failed(line, error);
        }
        // Two devices for one port number is a typing mistake more often than an override.
        if (line.ports.isMapped(port)) {
            return Failed(line, QStringLiteral("--port: COM%1 is given twice").arg(port));
        }
        line.ports.map(port, device);
    }
    // The status is still Ok, its initial value; an empty argument list therefore gives the plain
    // defaults.
    return line;
}

QString Usage(const QString& program) {
    // arg() fills the lowest-numbered place left, not the first in the text: the program is %1,
    // the port limits %2 and %3, and the default devices %4 and %5, each in both of its places.
    return QStringLiteral(
               "Usage: %1 [--port N=DEVICE]... [--lang zh|en] [--list-ports]\n"
               "Service tool for the QV2716E RS485 wind-speed sensor (MODBUS RTU master).\n"
               "\n"
               "Without --port the ports are numbered as Windows numbers them: each built-in\n"
               "port that exists keeps its number (COM1 is %4, COM2 %5, and so\n"
               "on), and each USB adapter present takes the lowest number left, in the order\n"
               "of its name in /dev/serial/by-id, so that the same adapters get the same\n"
               "numbers. --list-ports shows them, and so do the tool tips of the port list.\n"
               "\n"
               "Options:\n"
               "  --port N=DEVICE  open DEVICE for port COMN (N from %2 to %3), e.g.\n"
               "                   --port 1=/dev/ttyUSB0; once for each port to map. Any\n"
               "                   --port turns the automatic numbering off: the numbers\n"
               "                   it does not map open %4 for COM1, %5 for\n"
               "                   COM2, and so on. DEVICE may also be a serial server on\n"
               "                   the network: tcp://HOST:PORT, its raw TCP port (the\n"
               "                   line's rate is set on the server), or\n"
               "                   rfc2217://HOST:PORT, which takes the rate from here;\n"
               "                   or a MODBUS TCP gateway, modbus-tcp://HOST[:PORT]\n"
               "                   (port 502 unless named; its bus's rate is set on it).\n"
               "  --lang zh|en     the language of the window: zh, Chinese (the default,\n"
               "                   whatever the desktop's locale), or en, English\n"
               "  --list-ports     print which device each port number opens (the ports\n"
               "                   found, or those mapped with --port), one line each,\n"
               "                   and exit; needs no display\n"
               "  -h, --help       show this help and exit\n"
               "  --version        show the program's name and version and exit\n")
        .arg(program)
        .arg(PortMap::kFirst)
        .arg(PortMap::kLast)
        .arg(PortMap::defaultDevice(1), PortMap::defaultDevice(2));
}

} // namespace qv
