/*
 * Turns a settings string into typed serial settings, all or nothing, and hands them to a
 * QSerialPort. The text is split at its commas, and each field goes to its own parser, which gives
 * a value or fills in a reason. The parsers run in field order and stop at the first refusal, so
 * the caller reads that one reason, wrapped with the whole string.
 */
#include "line_settings.h"

#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>

namespace qv {
namespace {

// The empty check is needed because all_of is true for no characters. Signs and blanks, which
// toInt would take, are refused here.
bool IsDecimal(const QString& text) {
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

// Nine digits at most keep toInt from overflowing: 999999999 fits in 32 bits. Anything else
// becomes 0, which is no standard rate and so meets the same refusal.
std::optional<qint32> ParseRate(const QString& field, QString* error) {
    // The rates the platform's serial drivers have a setting for; others would need a custom
    // divisor that few adapters and no pseudo-terminal take.
    const qint32 rate = IsDecimal(field) && field.size() <= 9 ? field.toInt() : 0;
    if (!QSerialPortInfo::standardBaudRates().contains(rate)) {
        *error = QStringLiteral("\"%1\" is not a standard baud rate").arg(field);
        return std::nullopt;
    }
    return rate;
}

// Takes either case, so "e" reads as "E"; the message quotes the field as typed.
std::optional<QSerialPort::Parity> ParseParity(const QString& field, QString* error) {
    const QString letter = field.toUpper();
    if (letter == QLatin1String("N")) {
        return QSerialPort::NoParity;
    }
    if (letter == QLatin1String("E")) {
        return QSerialPort::EvenParity;
    }
    if (letter == QLatin1String("O")) {
        return QSerialPort::OddParity;
    }
    if (letter == QLatin1String("M")) {
        return QSerialPort::MarkParity;
    }
    if (letter == QLatin1String("S")) {
        return QSerialPort::SpaceParity;
    }
    *error = QStringLiteral("\"%1\" is not a parity (N, E, O, M or S)").arg(field);
    return std::nullopt;
}

std::optional<QSerialPort::DataBits> ParseDataBits(const QString& field, QString* error) {
    if (field == QLatin1String("5")) {
        return QSerialPort::Data5;
    }
    if (field == QLatin1String("6")) {
        return QSerialPort::Data6;
    }
    if (field == QLatin1String("7")) {
        return QSerialPort::Data7;
    }
    if (field == QLatin1String("8")) {
        return QSerialPort::Data8;
    }
    *error = QStringLiteral("\"%1\" data bits: 5, 6, 7 or 8 are possible").arg(field);
    return std::nullopt;
}

std::optional<QSerialPort::StopBits> ParseStopBits(const QString& field, QString* error) {
    if (field == QLatin1String("1")) {
        return QSerialPort::OneStop;
    }
    if (field == QLatin1String("2")) {
        return QSerialPort::TwoStop;
    }
#ifdef Q_OS_WIN
    // Only the Windows drivers know one and a half stop bits.
    if (field == QLatin1String("1.5")) {
        return QSerialPort::OneAndHalfStop;
    }
    *error = QStringLiteral("\"%1\" stop bits: 1, 1.5 or 2 are possible").arg(field);
#else
    *error = QStringLiteral("\"%1\" stop bits: 1 or 2 are possible").arg(field);
#endif
    return std::nullopt;
}

} // namespace

std::optional<LineSettings> LineSettings::parse(const QString& text, QString* error) {
    // Empty fields count: "9600,,8,1" has four and fails at the parity, "9600,N,8,1," has five.
    const QStringList fields = text.split(QLatin1Char(','));
    QString why;
    if (fields.size() != 4) {
        why = QStringLiteral("four fields rate,parity,databits,stopbits are needed");
    } else {
        const auto rate = ParseRate(fields.at(0), &why);
        const auto parity = rate ? ParseParity(fields.at(1), &why) : std::nullopt;
        const auto dataBits = parity ? ParseDataBits(fields.at(2), &why) : std::nullopt;
        const auto stopBits = dataBits ? ParseStopBits(fields.at(3), &why) : std::nullopt;
        if (stopBits) {
            // Stop bits are parsed only once the other three hold values, so every dereference
            // here is valid.
            return LineSettings{*rate, *parity, *dataBits, *stopBits};
        }
    }
    // A caller that needs no reason may pass null.
    if (error) {
        *error = QStringLiteral("settings \"%1\" refused: %2").arg(text, why);
    }
    return std::nullopt;
}

// A setter that refuses ends the chain: earlier settings stay with the port, later ones are not
// tried.
bool LineSettings::applyTo(QSerialPort& port) const {
    return port.setBaudRate(baudRate) && port.setParity(parity) && port.setDataBits(dataBits) &&
           port.setStopBits(stopBits) && port.setFlowControl(QSerialPort::NoFlowControl);
}

} // namespace qv
