#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace qv {

// Which device each of the port numbers COM1 to COM25 opens. A number that nothing maps opens
// /dev/ttyS(n-1) on Linux (COMn on Windows); `--port N=DEVICE` maps a number to any device, such
// as /dev/ttyUSB0 or a /dev/serial/by-id link, and PortDiscovery maps the ports it finds.
class PortMap {
public:
    static constexpr int kFirst = 1;
    static constexpr int kLast = 25;

    PortMap() = default;
    // Unmapped numbers open DEV_DIR/ttyS(n-1): a fake device tree's own dev folder, in tests.
    explicit PortMap(QString devDir);

    // The device for port n (kFirst..kLast); an empty string outside that range.
    QString device(int n) const;
    // What the machine says of a mapped device, when anything: a built-in port's UART type
    // ("16550A"), the tty that an adapter's stable name points at ("/dev/ttyUSB0").
    QString detail(int n) const;
    // "DEVICE  (DETAIL)", or the device alone: what the port list's tool tips and --list-ports
    // say of port n. Empty outside kFirst..kLast.
    QString describe(int n) const;
    // One line "COMn  DESCRIPTION" for each mapped number, in order; empty when none is.
    QString listing() const;

    bool isMapped(int n) const;
    void map(int n, const QString& device, const QString& detail = {});
    bool empty() const { return mapped_.isEmpty(); }

    static QString defaultDevice(int n);

private:
    struct Entry {
        QString device;
        QString detail;
    };
    QString devDir_;
    QMap<int, Entry> mapped_;
};

// The language of the window's texts. Chinese, the texts' own, whatever the desktop's locale;
// English for technicians who do not read it.
enum class UiLanguage { Chinese, English };

// The program's command line: `--port N=DEVICE` (also `--port=N=DEVICE`), repeatable, N from 1
// to 25 and DEVICE not empty; `--lang zh|en` (also `--lang=en`), once; `--list-ports`;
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
