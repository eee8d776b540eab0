#pragma once

#include "port_map.h"
#include "ui_language.h"

#include <QString>
#include <QStringList>

namespace qv {

// The window program's command line: `--port N=DEVICE` (also `--port=N=DEVICE`), repeatable, N
// from 1 to 25 and DEVICE a device path or a serial server's tcp://HOST:PORT or
// rfc2217://HOST:PORT (anything else that looks like a URL is refused, as the link reads it);
// `--lang zh|en` (also `--lang=en`), once; `--list-ports`;
// `--help` / `-h`; `--version`. Anything else is an error.
struct CommandLine {
    enum class Status { Ok, Help, Version, Error };
    Status status = Status::Ok;
    PortMap ports; // the user's own mapping; empty when no --port was given
    UiLanguage language = UiLanguage::Chinese;
    bool listPorts = false; // print which device each port number opens, and end
    QString error;          // for Status::Error: what was wrong, in one line
};

// Parses the arguments after the program name (Qt's own options already taken out).
CommandLine ParseCommandLine(const QStringList& arguments);

// The usage text that --help prints and an error follows.
QString Usage(const QString& program);

} // namespace qv
