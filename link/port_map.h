#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace qv {

// Which device each of the port numbers COM1 to COM25 opens. By default COMn is /dev/ttyS(n-1)
// on Linux (COMn on Windows); `--port N=DEVICE` maps a number to any device, such as
// /dev/ttyUSB0 or a /dev/serial/by-id link.
class PortMap {
public:
    static constexpr int kFirst = 1;
    static constexpr int kLast = 25;

    // The device for port n (kFirst..kLast); an empty string outside that range.
    QString device(int n) const;
    bool isMapped(int n) const;
    void map(int n, const QString& device);
    bool empty() const { return mapped_.isEmpty(); }

    static QString defaultDevice(int n);

private:
    QMap<int, QString> mapped_;
};

// The language of the window's texts. Chinese, the texts' own, whatever the desktop's locale;
// English for technicians who do not read it.
enum class UiLanguage { Chinese, English };

// The program's command line: `--port N=DEVICE` (also `--port=N=DEVICE`), repeatable, N from 1
// to 25 and DEVICE not empty; `--lang zh|en` (also `--lang=en`), once; `--help` / `-h`;
// `--version`. Anything else is an error.
struct CommandLine {
    enum class Status { Ok, Help, Version, Error };
    Status status = Status::Ok;
    PortMap ports;
    UiLanguage language = UiLanguage::Chinese;
    QString error; // for Status::Error: what was wrong, in one line
};

// Parses the arguments after the program name (Qt's own options already taken out).
CommandLine ParseCommandLine(const QStringList& arguments);

// The usage text that --help prints and an error follows.
QString Usage(const QString& program);

} // namespace qv
