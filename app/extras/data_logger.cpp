/*
 * Runs the log from the window's thread and leaves the file work to a writer on a second thread.
 * Orders go out as queued calls and are carried out in the order given; reports come back queued
 * too, so they can arrive after their log has stopped. The session number, raised at each start,
 * tells which log a report is about.
 */
#include "data_logger.h"

#include "data_log_writer.h"
#include "log_format.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>

#include <cstring>
#include <sys/stat.h>

namespace qv {

DataLogger::DataLogger(QObject* parent)
    : QObject(parent), writer_(std::make_unique<DataLogWriter>()) {
    thread_.setObjectName(QStringLiteral("data log"));
    // moveToThread needs an object without a parent, so the writer is held by the unique_ptr
    // alone.
    writer_->moveToThread(&thread_);
    connectSignals();
}

DataLogger::~DataLogger() {
    blockSignals(true);
    // The thread must have ended before writer_ and thread_ are destroyed as members.
    finish();
}

// What the writer reports reaches the window's thread queued, in the order it was said.
void DataLogger::connectSignals() {
    connect(writer_.get(), &DataLogWriter::written, this, &DataLogger::rowsWritten);
    connect(writer_.get(), &DataLogWriter::failed, this, &DataLogger::writerFailed);
}

void DataLogger::start(const QString& path) {
    // Queues the close of a running log under its old number, so it must come before session_ is
    // raised.
    stop();
    ++session_;
    active_ = true;
    path_ = path;
    lines_ = 0;
    if (!thread_.isRunning()) {
        thread_.start();
    }
    // The lambda carries copies of the number and path, since both members may have changed by the
    // time it runs.
    QMetaObject::invokeMethod(writer_.get(),
                              [w = writer_.get(), s = session_, path] { w->open(s, path); });
    emit changed();
}

void DataLogger::write(const Exchange& exchange) {
    if (!active_) {
        return;
    }
    QMetaObject::invokeMethod(
        writer_.get(),
        [w = writer_.get(), s = session_, row = LogRow(exchange).toUtf8()] { w->append(s, row); });
}

void DataLogger::stop() {
    if (!active_) {
        return;
    }
    active_ = false;
    QMetaObject::invokeMethod(writer_.get(), [w = writer_.get(), s = session_] { w->close(s); });
    emit changed();
}

void DataLogger::finish() {
    stop();
    if (thread_.isRunning()) {
        // Queued after every order already given, so that each is carried out first.
        QMetaObject::invokeMethod(writer_.get(), [] { QThread::currentThread()->quit(); });
        thread_.wait();
    }
    // The writer's last reports were posted to this object during the wait; delivering them here
    // lets failed go out before finish returns.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void DataLogger::rowsWritten(int session, long long rows) {
    // Counts still queued at a stop or restart arrive late and must not reach the new log's
    // lines_.
    if (session != session_ || !active_) {
        return;
    }
    lines_ = rows;
    emit changed();
}

// A failure of an earlier log (its file would not close) is said too, but changes nothing of
// the log that runs now.
void DataLogger::writerFailed(int session, const QString& path, const files::Appended& what) {
    // With session 3 running, a close failure of session 2 skips this branch: the log stays active
    // and only the message goes out.
    if (session == session_ && active_) {
        active_ = false;
        emit changed();
    }
    emit failed(Problem(path, what));
}

namespace {

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString DataLogger::Problem(const QString& path, const files::Appended& what) {
    using Outcome = files::Appended::Outcome;
    const QString file = QDir::toNativeSeparators(path);
    const QString cannotOpen =
        tr("打开数据记录文件出错，请确定路径是否存在、文件是否可写！\n文件：%1\n原因：%2");
    const QString cannotWrite = tr("写入数据记录文件出错，数据记录已停止！\n文件：%1\n原因：%2");
    switch (what.outcome) {
    case Outcome::NotRegular: {
        QString kind;
        switch (what.kind & S_IFMT) {
        case S_IFDIR:
            kind = tr("文件夹");
            break;
        case S_IFIFO:
            kind = tr("命名管道（FIFO）");
            break;
        case S_IFCHR:
            kind = tr("字符设备");
            break;
        case S_IFBLK:
            kind = tr("块设备");
            break;
        case S_IFSOCK:
            kind = tr("套接字");
            break;
        default:
            kind = tr("特殊文件");
            break;
        }
        return cannotOpen.arg(file, tr("它是%1，不是普通文件").arg(kind));
    }
    case Outcome::OpenFailed:
        return cannotOpen.arg(file, SystemReason(what.error));
    case Outcome::Unlinked:
        return cannotWrite.arg(file, tr("文件已被删除（或其所在的文件夹已被删除）"));
    case Outcome::CloseFailed:
        return tr("关闭数据记录文件出错，最后写入的数据可能没有保存！\n文件：%1\n原因：%2")
            .arg(file, SystemReason(what.error));
    case Outcome::WriteFailed:
    case Outcome::NotOpen:
    case Outcome::Done:
        break;
    }
    // Both values go in by one arg call, so a %2 within the path is not taken for the reason's
    // place.
    return cannotWrite.arg(file, SystemReason(what.error));
}

} // namespace qv
