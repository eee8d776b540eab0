/*
 * Turns exchanges into the text of the data log, a CSV file with one header line and one row per
 * exchange. Header and rows both pass through CsvLine, which quotes each field where needed, joins
 * them and ends the line.
 */
#include "log_format.h"

namespace qv {
namespace {

// A missing number becomes an empty field, which keeps it apart from a real 0.
QString Number(const std::optional<std::uint8_t>& n) {
    return n ? QString::number(*n) : QString();
}

} // namespace

QString IsoTimestamp(const QDateTime& when) {
    // The system clock is read in UTC (SystemNow); a person reads local time. A time given in
    // a zone of its own keeps it.
    const QDateTime time = when.timeSpec() == Qt::UTC ? when.toLocalTime() : when;
    const int offset = time.offsetFromUtc();
    // The sign is written separately, so hours and minutes are split from the absolute value: an
    // offset of -12600 s gives 210 minutes and "-03:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString CsvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
        return text;
    }
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, or the outer ones would be doubled
    // too: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvLine(const QStringList& fields) {
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& f : fields) {
        quoted << CsvField(f);
    }
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QString LogHeader() {
    // These names must keep the order and number of the fields in LogRow.
    return CsvLine({QStringLiteral("time"), QStringLiteral("kind"), QStringLiteral("request"),
                    QStringLiteral("reply"), QStringLiteral("crc_correct"),
                    QStringLiteral("address"), QStringLiteral("function"),
                    QStringLiteral("wind_speed"), QStringLiteral("response_ms")});
}

QString LogRow(const Exchange& e) {
    // Without a reply the CRC field stays empty rather than "no", which would count as a failed
    // check.
    const bool reply = e.kind == Exchange::Kind::Reply;
    return CsvLine(
        {IsoTimestamp(e.at.wall), reply ? QStringLiteral("reply") : QStringLiteral("no reply"),
         HexBytes(e.request), HexBytes(e.reply),
         reply ? (e.crcCorrect() ? QStringLiteral("yes") : QStringLiteral("no")) : QString(),
         Number(e.address), Number(e.function),
         e.windSpeed ? QString::number(*e.windSpeed) : QString(),
         e.responseTime ? QString::number(e.responseTime->count()) : QString()});
}

} // namespace qv
