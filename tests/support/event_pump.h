#pragma once

#include "test_pty.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdint>
#include <vector>

namespace qv::test {

// Runs the event loop until `done` holds or the bound passes; returns whether it held.
template <typename Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Reads what the code under test sent to the far end of the line, running its event loop
// meanwhile (a serial port's writes go out from there): until `want` bytes have come or the
// bound passes.
inline std::vector<std::uint8_t> ReadFromLine(Pty& pty, std::size_t want,
                                              std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> got;
    PumpUntil(
        [&] {
            const std::vector<std::uint8_t> more =
                pty.read(want - got.size(), std::chrono::milliseconds(5));
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= want;
        },
        limit);
    return got;
}

} // namespace qv::test
