#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QWidget;

namespace qv::bench {

// Marks the moment a window is on the screen. At the window's first paint event a zero timer is
// posted; it fires once that paint and its flush are done and prints
//   shown_ns <CLOCK_MONOTONIC in nanoseconds>
//   maxrss_kib <peak resident set in KiB>
// on standard output, then runs `atShown`. A parent that read CLOCK_MONOTONIC before starting
// the program takes the difference as the start-up time.
//
// With no idle span the event loop is then quit. Otherwise the window is left alone: after a
// short settling time, the CPU time (user and system) of the process over `idle` is printed as
//   idle_cpu_percent <share of one core>
// and the event loop is quit.
class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(QWidget* window, std::chrono::milliseconds idle,
                    std::function<void()> atShown = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reportShown();
    void measureIdle();

    QWidget* window_;
    std::chrono::milliseconds idle_;
    std::function<void()> atShown_;
    bool painted_ = false;
};

// The value of `--idle SECONDS` among the arguments, taken out of them; 0 when absent. Exits
// the program with status 2 on a value that is not a number of seconds.
std::chrono::milliseconds TakeIdleOption(int& argc, char** argv);

} // namespace qv::bench
