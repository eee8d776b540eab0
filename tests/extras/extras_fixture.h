#pragma once

#include "crc16.h"
#include "event_pump.h"
#include "exchange.h"
#include "frm_main.h"
#include "instant.h"
#include "port_map.h"
#include "test_pty.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

// Test failures show texts as text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace qv::test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A clock that moves only when told; it starts at 2026-12-17 09:15:02.123 at UTC+8.
class FakeClock {
public:
    FakeClock()
        : now_{std::chrono::steady_clock::time_point(std::chrono::hours(1000)),
               QDateTime(QDate(2026, 12, 17), QTime(9, 15, 2, 123), QTimeZone(8 * 3600))} {}

    const Instant& now() const { return now_; }
    void advance(std::chrono::milliseconds d) {
        now_.steady += d;
        now_.wall = now_.wall.addMSecs(d.count());
    }
    LinkClock clock() {
        return [this] { return now_; };
    }

private:
    Instant now_;
};

inline QByteArray Frame(std::initializer_list<int> bytes) {
    QByteArray a;
    for (int b : bytes) {
        a.append(static_cast<char>(b));
    }
    return a;
}

// The bytes followed by their two check bytes, low-order first.
inline QByteArray WithCrc(std::initializer_list<int> bytes) {
    QByteArray a = Frame(bytes);
    const std::uint16_t crc = Crc16Register(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())));
    a.append(static_cast<char>(crc & 0xFF));
    a.append(static_cast<char>(crc >> 8));
    return a;
}

// The frame with both check bytes inverted, as a line fault leaves it.
inline QByteArray Inverted(QByteArray frame) {
    frame[frame.size() - 2] = static_cast<char>(~frame[frame.size() - 2]);
    frame[frame.size() - 1] = static_cast<char>(~frame[frame.size() - 1]);
    return frame;
}

inline Bytes ToBytes(const QByteArray& a) {
    return Bytes(a.begin(), a.end());
}

// The poll of one register from 0 at address 2, as the window writes it.
inline QByteArray Poll() {
    return Frame({0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39, 0x00});
}

// Reads what the window sent to the far end of the line, until `want` bytes have come or the
// bound passes.
inline QByteArray ReadSent(Pty& pty, std::size_t want, std::chrono::milliseconds limit = 3s) {
    const Bytes got = ReadFromLine(pty, want, limit);
    return QByteArray(reinterpret_cast<const char*>(got.data()),
                      static_cast<qsizetype>(got.size()));
}

// A port map in which only COM1 names a device.
inline PortMap OnlyCom1(const std::string& device) {
    PortMap map;
    for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
        map.map(n, QStringLiteral("/nonexistent/qv2716e-extras/ttyMissing") + QString::number(n));
    }
    map.map(1, QString::fromStdString(device));
    return map;
}

// The lines of a text file (without their line ends); empty when it cannot be read.
inline QStringList FileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

} // namespace qv::test
