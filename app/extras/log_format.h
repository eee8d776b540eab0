#pragma once

#include "exchange.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qv {

// Local time in ISO 8601 with milliseconds and the offset from UTC:
// "2026-12-17T09:15:02.123+08:00". A time in UTC is shown in the local zone; a time with a zone
// or offset of its own, in that one.
QString IsoTimestamp(const QDateTime& time);

// One CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line break.
QString CsvField(const QString& text);

// One CSV line of fields, ended by CR LF.
QString CsvLine(const QStringList& fields);

// The data log's first line, for a new file.
QString LogHeader();

// The data log's line for one exchange: time, kind ("reply" or "no reply"), request hex, reply
// hex, CRC correct ("yes" or "no"), replying address and function code in decimal, the wind
// speed shown, the response time in milliseconds; fields that do not apply are empty.
QString LogRow(const Exchange& exchange);

} // namespace qv
