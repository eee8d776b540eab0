#pragma once

#include "append_file.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace qv {

// The data log's file, on a thread of its own (DataLogger's): a slow or hung disk or network
// file system holds up the log, never the window. It takes its orders in turn, as DataLogger
// queues them: open a log, append rows, close. Each log is a session numbered by DataLogger, so
// that what the writer reports is known to be about the log running now or one before it.
class DataLogWriter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~DataLogWriter() override;

    // Opens the file for appending (only a regular file); a new or empty one gets the header.
    void open(int session, const QString& path);
    // Appends the row whole, at once. After a failure the session's rows are dropped: the
    // failure has been said.
    void append(int session, const QByteArray& row);
    // Closes the session's file; a failure is said.
    void close(int session);

signals:
    // The session's file holds `rows` rows of its own now.
    void written(int session, long long rows);
    // The session's log has stopped (or its file could not be closed): why, from the system.
    void failed(int session, const QString& path, qv::files::Appended what);

private:
    void stopWith(const files::Appended& what);

    files::AppendFile file_;
    int session_ = 0;
    QString path_;
    long long rows_ = 0;
};

} // namespace qv
