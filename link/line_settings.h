#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

namespace qv {

// The line settings that a settings string such as "9600,N,8,1" names: baud rate, parity
// (N none, E even, O odd, M mark, S space), data bits (5 to 8) and stop bits (1, 2, and 1.5
// where the platform has it). Flow control is always none.
struct LineSettings {
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    // Reads "rate,parity,databits,stopbits". A string that is wrong in any field gives no
    // settings at all, and *error says which field and why.
    static std::optional<LineSettings> parse(const QString& text, QString* error);

    // Hands the settings to a port; applied now if it is open, at its next open otherwise.
    bool applyTo(QSerialPort& port) const;
};

} // namespace qv
