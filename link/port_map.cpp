#include "port_map.h"

#include "endpoint.h"

#include <utility>

namespace qv {

PortMap::PortMap(QString devDir) : devDir_(std::move(devDir)) {}

QString PortMap::device(int n) const {
    if (n < kFirst || n > kLast) {
        return {};
    }
    if (const auto it = mapped_.constFind(n); it != mapped_.cend()) {
        return it->device;
    }
#ifndef Q_OS_WIN
    if (!devDir_.isEmpty()) {
        return QStringLiteral("%1/ttyS%2").arg(devDir_).arg(n - 1);
    }
#endif
    return defaultDevice(n);
}

QString PortMap::detail(int n) const {
    return mapped_.value(n).detail;
}

// Two blanks apart, as a path may hold one.
QString PortMap::describe(int n) const {
    const QString path = device(n);
    const QString about = detail(n);
    return about.isEmpty() ? path : QStringLiteral("%1  (%2)").arg(path, about);
}

QString PortMap::listing() const {
    QString lines;
    for (auto it = mapped_.cbegin(); it != mapped_.cend(); ++it) {
        lines += QStringLiteral("COM%1  %2\n").arg(it.key()).arg(describe(it.key()));
    }
    return lines;
}

bool PortMap::isMapped(int n) const {
    return mapped_.contains(n);
}

void PortMap::map(int n, const QString& device, const QString& detail) {
    if (n >= kFirst && n <= kLast) {
        mapped_.insert(n, Entry{device, detail});
    }
}

QString PortMap::defaultDevice(int n) {
    if (n < kFirst || n > kLast) {
        return {};
    }
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(n);
#else
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
#endif
}

// The transport's own reading of the name, so that what the command line takes is what the
// link opens.
QString PortMap::problemWith(const QString& device) {
    return QString::fromStdString(transport::ParseEndpoint(device.toStdString()).problem);
}

} // namespace qv
