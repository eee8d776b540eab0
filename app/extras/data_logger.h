#pragma once

#include "exchange.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

namespace qv {

// The data log: one CSV line per exchange, written to the file and flushed at once, so that
// the file holds every exchange up to the last even if the tool stops without warning.
class DataLogger {
    Q_DECLARE_TR_FUNCTIONS(qv::DataLogger)

public:
    // Opens the file for appending; a new or empty file gets the header first. An existing
    // file keeps its lines. On failure returns false with the message for the user in `error`
    // and logs nothing.
    bool start(const QString& path, QString* error);

    // Writes the exchange's line. A failure closes the file (logging stops) and returns false
    // with the message for the user in `error`.
    bool write(const Exchange& exchange, QString* error);

    void stop();
    bool active() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    // Exchanges written since the log was started.
    long long lines() const { return lines_; }

private:
    bool put(const QString& line, QString* error);

    QFile file_;
    long long lines_ = 0;
};

} // namespace qv
