/*
 * Keeps one log file at a time, from open through append to close, and reports rows and failures
 * under the session's number. open sets the session that append and close must match; a failed
 * header or row closes the file, and the isOpen checks then drop what follows.
 */
#include "data_log_writer.h"

#include "log_format.h"

#include <QFile>

namespace qv {

DataLogWriter::~DataLogWriter() = default;

void DataLogWriter::open(int session, const QString& path) {
    // Must come before session_ and path_ change, so that a failure to close is reported for the
    // earlier log.
    if (file_.isOpen()) {
        close(session_);
    }
    session_ = session;
    path_ = path;
    rows_ = 0;
    const files::Appended opened = file_.open(QFile::encodeName(path).toStdString());
    if (!opened.ok()) {
        emit failed(session_, path_, opened);
        return;
    }
    if (file_.empty()) {
        const files::Appended header = file_.append(LogHeader().toUtf8().toStdString());
        if (!header.ok()) {
            stopWith(header);
        }
    }
}

void DataLogWriter::append(int session, const QByteArray& row) {
    if (session != session_ || !file_.isOpen()) {
        return;
    }
    const files::Appended appended = file_.append(std::string_view(row.constData(), row.size()));
    if (!appended.ok()) {
        stopWith(appended);
        return;
    }
    // rows_ leaves out the header and the lines the file already held.
    emit written(session_, ++rows_);
}

void DataLogWriter::close(int session) {
    if (session != session_ || !file_.isOpen()) {
        return;
    }
    const files::Appended closed = file_.close();
    if (!closed.ok()) {
        emit failed(session_, path_, closed);
    }
}

// The first failure is the one to say; closing after it has nothing to add.
void DataLogWriter::stopWith(const files::Appended& what) {
    file_.close();
    emit failed(session_, path_, what);
}

} // namespace qv
