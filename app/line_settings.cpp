/*
 * Turns a settings string into a line format, or into no value and a reason. parse splits the text
 * at commas and hands each field to its own parser, which returns a value or writes its complaint
 * into a string local to parse. The parsers run from left to right until one fails, so a single
 * reason is reported. Fields are matched untrimmed: "9600, N,8,1" is refused for its space.
 */
#include "line_settings.h"

#include <QStringList>

#include <algorithm>

namespace qv {
namespace {

// The empty check is needed because all_of is true for an empty range. Signs and spaces, which
// toInt would accept, fail here.
bool IsDecimal(const QString& text) {
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

std::optional<int> ParseRate(const QString& field, QString* error) {
    // Nine digits always fit a 32-bit int; longer or non-decimal text goes on as 0.
    const int rate = IsDecimal(field) && field.size() <= 9 ? field.toInt() : 0;
    if (!tty::IsSupportedBaud(rate)) {
        *error = QStringLiteral("\"%1\" is not a standard baud rate").arg(field);
        return std::nullopt;
    }
    return rate;
}

std::optional<transport::Parity> ParseParity(const QString& field, QString* error) {
    const QString letter = field.toUpper();
    if (letter == QLatin1String("N")) {
        return transport::Parity::None;
    }
    if (letter == QLatin1String("E")) {
        return transport::Parity::Even;
    }
    if (letter == QLatin1String("O")) {
        return transport::Parity::Odd;
    }
    if (letter == QLatin1String("M")) {
        return transport::Parity::Mark;
    }
    if (letter == QLatin1String("S")) {
        return transport::Parity::Space;
    }
    *error = QStringLiteral("\"%1\" is not a parity (N, E, O, M or S)").arg(field);
    return std::nullopt;
}

std::optional<int> ParseDataBits(const QString& field, QString* error) {
    if (field == QLatin1String("5")) {
        return 5;
    }
    if (field == QLatin1String("6")) {
        return 6;
    }
    if (field == QLatin1String("7")) {
        return 7;
    }
    if (field == QLatin1String("8")) {
        return 8;
    }
    *error = QStringLiteral("\"%1\" data bits: 5, 6, 7 or 8 are possible").arg(field);
    return std::nullopt;
}

std::optional<int> ParseStopBits(const QString& field, QString* error) {
    if (field == QLatin1String("1")) {
        return 1;
    }
    if (field == QLatin1String("2")) {
        return 2;
    }
    *error = QStringLiteral("\"%1\" stop bits: 1 or 2 are possible").arg(field);
    return std::nullopt;
}

} // namespace

std::optional<LineSettings> LineSettings::parse(const QString& text, QString* error) {
    const QStringList fields = text.split(QLatin1Char(','));
    QString why;
    if (fields.size() != 4) {
        why = QStringLiteral("four fields rate,parity,databits,stopbits are needed");
    } else {
        const auto rate = ParseRate(fields.at(0), &why);
        // Each step runs only if the one before gave a value, so why keeps the first complaint:
        // "9600,X,9,1" reports the parity and the 9 is not looked at.
        const auto parity = rate ? ParseParity(fields.at(1), &why) : std::nullopt;
        const auto dataBits = parity ? ParseDataBits(fields.at(2), &why) : std::nullopt;
        const auto stopBits = dataBits ? ParseStopBits(fields.at(3), &why) : std::nullopt;
        if (stopBits) {
            // The format takes the data bits before the parity, unlike the text.
            return LineSettings{{*rate, *dataBits, *parity, *stopBits}};
        }
    }
    if (error) {
        *error = QStringLiteral("settings \"%1\" refused: %2").arg(text, why);
    }
    return std::nullopt;
}

} // namespace qv
