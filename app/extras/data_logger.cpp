#include "data_logger.h"

#include "log_format.h"

#include <QDir>

namespace qv {

bool DataLogger::start(const QString& path, QString* error) {
    stop();
    lines_ = 0;
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = tr("打开数据记录文件出错，请确定路径是否存在、文件是否可写！\n文件：%1\n原因：%2")
                     .arg(QDir::toNativeSeparators(path), file_.errorString());
        return false;
    }
    if (file_.size() == 0 && !put(LogHeader(), error)) {
        return false;
    }
    return true;
}

bool DataLogger::write(const Exchange& exchange, QString* error) {
    if (!active() || !put(LogRow(exchange), error)) {
        return false;
    }
    ++lines_;
    return true;
}

void DataLogger::stop() {
    if (file_.isOpen()) {
        file_.close();
    }
}

bool DataLogger::put(const QString& line, QString* error) {
    const QByteArray bytes = line.toUtf8();
    if (file_.write(bytes) == bytes.size() && file_.flush()) {
        return true;
    }
    *error = tr("写入数据记录文件出错，数据记录已停止！\n文件：%1\n原因：%2")
                 .arg(QDir::toNativeSeparators(file_.fileName()), file_.errorString());
    file_.close();
    return false;
}

} // namespace qv
