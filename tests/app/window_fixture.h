#pragma once

#include "event_pump.h"
#include "frm_main.h"
#include "port_map.h"
#include "serial_link.h"
#include "test_pty.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// Reaches the window-level values that no control shows, for the few tests that must set them.
struct frmMainProbe {
    static void setRecvCount(frmMain& w, std::int32_t n) { w.RecvCount = n; }
    static void setPollEnabled(frmMain& w, bool on) { w.PollEnabled = on; }
    static void tick(frmMain& w) { w.Timer2_Timer(); }
    static void clickPortList(frmMain& w) { w.Combo1_Click(); }
    static bool repliesQuick(const frmMain& w) { return w.repliesQuick_; }
};

namespace test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const QByteArray& a) {
    return Bytes(a.begin(), a.end());
}
inline QByteArray ToQBytes(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// A path that names no device, for ports that must fail to open.
inline QString Missing(int n) {
    return QStringLiteral("/nonexistent/qv2716e-test/ttyMissing") + QString::number(n);
}

// A port map in which every port names no device except those the test gives.
inline PortMap MapOnly(std::initializer_list<std::pair<int, std::string>> devices) {
    PortMap map;
    for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
        map.map(n, Missing(n));
    }
    for (const auto& [n, device] : devices) {
        map.map(n, QString::fromStdString(device));
    }
    return map;
}

// Reads what the window sent to the far end of the line, until `want` bytes have come or the
// bound passes.
inline Bytes ReadSent(Pty& pty, std::size_t want, std::chrono::milliseconds limit = 3s) {
    return ReadFromLine(pty, want, limit);
}

// Whatever the window sends within a short window: for checks that nothing is sent.
inline Bytes SentWithin(Pty& pty, std::chrono::milliseconds window = 150ms) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const Bytes more = pty.read(4096, 5ms);
        got.insert(got.end(), more.begin(), more.end());
    }
    return got;
}

// The window on a pseudo-terminal as COM1 (every other port missing), with its messages
// captured instead of shown.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { open(MapOnly({{1, pty.slavePath()}})); }

    void open(const PortMap& map) {
        window.reset();
        messages.clear();
        window = std::make_unique<frmMain>(map, nullptr,
                                           [this](const Message& m) { messages.push_back(m); });
    }

    const FrmMainUi& ui() const { return window->controls(); }
    SerialLink& link() { return window->serialLink(); }

    QStringList messageTexts() const {
        QStringList texts;
        for (const Message& m : messages) {
            texts << m.text;
        }
        return texts;
    }

    // Sends bytes from the far end and waits until the window has handled a receive event.
    bool reply(const Bytes& bytes) {
        QSignalSpy handled(window.get(), &frmMain::replyHandled);
        pty.write(bytes);
        return PumpUntil([&] { return handled.count() > 0; });
    }

    Pty pty;
    std::vector<Message> messages;
    std::unique_ptr<frmMain> window;
};

} // namespace test
} // namespace qv
