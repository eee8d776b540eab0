// qv2716e-soak: the window cycling at 50 ms against the simulated sensor with faults on the
// line, for minutes on end; reports what went over the line and what the process's memory did.
//
//   qv2716e-soak [--minutes M | --seconds S] [--warm-up S] [--seed N]
//
// Exits 1 if the window lost or misread a reply, stopped polling, showed a message, broke the
// hold-back of the counters, lost its simulator, or grew its resident memory by more than 2 MB
// between the end of the warm-up and the end of the run; 2 on a bad command line.

#include "soak_session.h"

#include <QApplication>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using qv::soak::SoakFigures;

constexpr long long kRssGrowthLimitKb = 2048;
// Any gap longer than this between two polls of a 50 ms cycle means the cycle stalled.
constexpr long long kLongestGapMs = 5000;

std::optional<long long> Number(std::string_view text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

int Usage() {
    std::fputs("usage: qv2716e-soak [--minutes M | --seconds S] [--warm-up S] [--seed N]\n",
               stderr);
    return 2;
}

void Print(const SoakFigures& f, const qv::soak::SoakOptions& o) {
    std::printf("duration: %lld s (warm-up %lld s), seed %llu\n",
                static_cast<long long>(o.duration.count()),
                static_cast<long long>(o.warmUp.count()), static_cast<unsigned long long>(o.seed));
    std::printf("polls sent: %lld\n", f.pollsSent);
    std::printf("replies decoded (receive events): %lld\n", f.receiveEvents);
    std::printf("other communication events: %lld\n", f.otherEvents);
    std::printf("receive events by content:\n");
    for (int k = 0; k < qv::soak::kReplyKinds; ++k) {
        const std::string_view name = qv::soak::Name(static_cast<qv::soak::ReplyKind>(k));
        std::printf("  %-30.*s %lld\n", static_cast<int>(name.size()), name.data(),
                    f.byKind[static_cast<std::size_t>(k)]);
    }
    const long long faulty = f.receiveEvents - f.byKind[0];
    std::printf("faults seen by the window (receive events that were not a good reply): %lld\n",
                faulty);
    std::printf("polls without a receive event: %lld\n",
                f.pollsSent > f.receiveEvents ? f.pollsSent - f.receiveEvents : 0);
    const auto& s = f.simLog;
    std::printf("simulator: %lld requests, %lld replies, %lld unanswered; faults injected %lld "
                "(drop %lld, exception %lld, corrupt-crc %lld, truncate %lld, garbage %lld, "
                "duplicate %lld, other %lld)\n",
                s.requests, s.replies, s.unanswered, s.faults(), s.drop, s.exception, s.corruptCrc,
                s.truncate, s.garbage, s.duplicate, s.other);
    std::printf("decode mismatches: %lld\n", f.decodeMismatches);
    std::printf("polls written while the receive count led: %lld\n", f.holdBackBreaches);
    std::printf("messages shown: %lld%s%s\n", f.messages, f.messages > 0 ? ", first: " : "",
                f.firstMessage.toUtf8().constData());
    std::printf("longest gap between polls after the warm-up: %lld ms\n", f.longestPollGapMs);
    std::printf("VmRSS after the warm-up: %lld kB\n", f.rssStartKb);
    std::printf("VmRSS at the end: %lld kB (growth %lld kB)\n", f.rssEndKb,
                f.rssEndKb - f.rssStartKb);
    if (!f.simulatorExit.isEmpty()) {
        std::printf("simulator ended early: %s\n", f.simulatorExit.toUtf8().constData());
    }
}

// The reasons the run failed, one a line; none when it passed.
QStringList Failures(const SoakFigures& f) {
    QStringList why;
    if (f.rssStartKb < 0 || f.rssEndKb < 0) {
        why << QStringLiteral("the resident memory could not be read");
    } else if (f.rssEndKb - f.rssStartKb > kRssGrowthLimitKb) {
        why << QStringLiteral("resident memory grew by %1 kB").arg(f.rssEndKb - f.rssStartKb);
    }
    if (f.pollsSent == 0 || f.receiveEvents == 0) {
        why << QStringLiteral("nothing went over the line");
    }
    if (f.longestPollGapMs > kLongestGapMs) {
        why << QStringLiteral("the cycle stalled for %1 ms").arg(f.longestPollGapMs);
    }
    if (f.decodeMismatches > 0) {
        why << QStringLiteral("the wind speed shown differed from the reply read");
    }
    if (f.holdBackBreaches > 0) {
        why << QStringLiteral("polls went out while the receive count led the cycle count");
    }
    if (f.messages > 0) {
        why << QStringLiteral("the window showed a message");
    }
    if (!f.simulatorExit.isEmpty()) {
        why << QStringLiteral("the simulator ended early");
    }
    return why;
}

} // namespace

int main(int argc, char** argv) {
    qv::soak::SoakOptions options;
    options.faults = {"--drop",    "0.05", "--corrupt-crc", "0.05", "--truncate",      "0.05",
                      "--garbage", "0.05", "--duplicate",   "0.02", "--exception=0.02"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const std::optional<long long> value =
            i + 1 < argc ? Number(argv[i + 1]) : std::optional<long long>{};
        if (!value) {
            return Usage();
        }
        ++i;
        if (arg == "--minutes" && *value > 0) {
            options.duration = std::chrono::minutes(*value);
        } else if (arg == "--seconds" && *value > 0) {
            options.duration = std::chrono::seconds(*value);
        } else if (arg == "--warm-up") {
            options.warmUp = std::chrono::seconds(*value);
        } else if (arg == "--seed") {
            options.seed = static_cast<std::uint64_t>(*value);
        } else {
            return Usage();
        }
    }
    if (options.warmUp >= options.duration) {
        std::fputs("qv2716e-soak: the run must last longer than its warm-up\n", stderr);
        return 2;
    }

    // The window runs offscreen unless a platform was chosen.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    qv::soak::SoakSession session(options);
    QObject::connect(&session, &qv::soak::SoakSession::finished, &app, &QApplication::quit);
    if (!session.start()) {
        std::fprintf(stderr, "qv2716e-soak: %s\n", session.error().toUtf8().constData());
        return 1;
    }
    app.exec();

    Print(session.figures(), options);
    const QStringList why = Failures(session.figures());
    for (const QString& w : why) {
        std::printf("FAILED: %s\n", w.toUtf8().constData());
    }
    if (why.isEmpty()) {
        std::printf("PASSED\n");
    }
    return why.isEmpty() ? 0 : 1;
}
