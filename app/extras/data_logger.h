#pragma once

#include "append_file.h"
#include "exchange.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

namespace qv {

class DataLogWriter;

// The data log: one CSV line per exchange, in the order of the exchanges, each one in the file
// as soon as it is written, so that the file holds every exchange up to the last even if the
// tool stops without warning. The file is written on a thread of its own (DataLogWriter): the
// window hands each row over and goes on, and a slow disk never holds it up. Only a regular
// file is logged to; a row goes in whole or not at all.
//
// The log stops by itself, and says why once (failed), when its file cannot be opened or
// written (a full disk), or is deleted, with its folder or alone, while it runs.
class DataLogger : public QObject {
    Q_OBJECT

public:
    explicit DataLogger(QObject* parent = nullptr);
    // Finishes the log (finish()), but says nothing: whoever listens may be gone.
    ~DataLogger() override;

    // Starts a log in `path`, appending to it; a new or empty file gets the header first. The
    // file is opened on the log's thread: a failure comes as failed(), and the rows handed over
    // meanwhile are dropped.
    void start(const QString& path);
    // Hands over the exchange's row, while the log runs.
    void write(const Exchange& exchange);
    // Stops the log: the rows handed over are written first, then the file is closed, on the
    // log's thread; a failure to close comes as failed().
    void stop();
    // Stops the log and waits until its thread has written every row handed over and closed the
    // file, then delivers what it had to say (failed) before returning. For the end.
    void finish();

    bool active() const { return active_; }
    QString path() const { return path_; }
    // Exchanges in the file since the log was started.
    long long lines() const { return lines_; }

    // The message for the user when the log's file failed as `what` says.
    static QString Problem(const QString& path, const files::Appended& what);

signals:
    // Started, stopped, or another row in the file.
    void changed();
    // The log could not go on (or close), with the message for the user.
    void failed(const QString& message);

private:
    void connectSignals();
    void rowsWritten(int session, long long rows);
    void writerFailed(int session, const QString& path, const files::Appended& what);

    QThread thread_;
    // Lives on thread_, and is ordered through queued calls only.
    std::unique_ptr<DataLogWriter> writer_;
    int session_ = 0;
    bool active_ = false;
    QString path_;
    long long lines_ = 0;
};

} // namespace qv
