/*
 * An event filter on the window starts a chain of single-shot timers, so the event loop must run
 * for anything to be printed. reportShown follows the first paint and either quits the loop or
 * hands over to measureIdle, which takes one reading at once and a second when the idle span is
 * over. The probe is a child of the window and is destroyed with it.
 */
#include "first_paint_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

namespace qv::bench {
namespace {

// Whatever the first paint set going (a second paint, the cursor's first blink) is left out of
// the idle figure.
constexpr std::chrono::milliseconds kSettle{500};

double NowSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

FirstPaintProbe::FirstPaintProbe(QWidget* window, std::chrono::milliseconds idle,
                                 std::function<void()> atShown)
    : QObject(window), window_(window), idle_(idle), atShown_(std::move(atShown)) {
    window_->installEventFilter(this);
}

bool FirstPaintProbe::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        // A filter is called before the widget handles the event, hence a timer and not a direct
        // call. The flag above keeps later paints from posting another.
        QTimer::singleShot(0, this, [this] { reportShown(); });
    }
    return QObject::eventFilter(watched, event);
}

void FirstPaintProbe::reportShown() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("shown_ns %lld\nmaxrss_kib %ld\n",
                static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec,
                usage.ru_maxrss);
    std::fflush(stdout);
    if (atShown_) {
        atShown_();
    }
    if (idle_.count() <= 0) {
        QCoreApplication::exit(0);
        return;
    }
    QTimer::singleShot(kSettle, Qt::PreciseTimer, this, [this] { measureIdle(); });
}

void FirstPaintProbe::measureIdle() {
    const double cpu0 = CpuSeconds();
    const double wall0 = NowSeconds(CLOCK_MONOTONIC);
    QTimer::singleShot(idle_, Qt::PreciseTimer, this, [cpu0, wall0] {
        // The CPU time covers all threads, so the share can pass 100. For example, 0.03 s used in
        // 10 s prints 0.3000.
        const double share = 100.0 * (CpuSeconds() - cpu0) / (NowSeconds(CLOCK_MONOTONIC) - wall0);
        std::printf("idle_cpu_percent %.4f\n", share);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}

std::chrono::milliseconds TakeIdleOption(int& argc, char** argv) {
    std::chrono::milliseconds idle{0};
    // Kept arguments move down over those taken out: "prog --idle 5 -x" becomes "prog -x" with
    // argc 2. An --idle that comes last, with no value after it, is kept like any other argument.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const double seconds = std::strtod(argv[++i], &end);
            // Written as !(seconds > 0) so that NaN, which strtod accepts, is refused too.
            if (end == argv[i] || *end != '\0' || !(seconds > 0)) {
                std::fprintf(stderr, "--idle: '%s' is not a positive number of seconds\n", argv[i]);
                std::exit(2);
            }
            idle = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return idle;
}

} // namespace qv::bench
