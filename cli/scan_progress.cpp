#include "scan_progress.h"

#include <string>
#include <unistd.h>

namespace qv::cli {
namespace {

constexpr int kBarWidth = 24;

} // namespace

ScanProgress::ScanProgress(int probes, std::FILE* out)
    : out_(out), shown_(isatty(fileno(out)) == 1), probes_(probes), start_(Clock::now()) {}

ScanProgress::~ScanProgress() {
    clear();
}

void ScanProgress::show(int done, int baud, int found) {
    if (!shown_ || probes_ <= 0) {
        return;
    }
    const int filled = static_cast<int>(static_cast<long long>(done) * kBarWidth / probes_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::string left = "?";
    if (done > 0) {
        // The time so far per address, for every address still to come.
        const auto spent = std::chrono::duration<double>(Clock::now() - start_).count();
        const double seconds = spent / done * (probes_ - done);
        left = std::to_string(static_cast<long long>(seconds + 0.999)) + " s";
    }
    // Back to the line's start, and erase what is left of a longer line before.
    std::fprintf(out_, "\rscan [%s] %d/%d at %d baud, %d found, %s left\x1b[K", bar.c_str(), done,
                 probes_, baud, found, left.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ScanProgress::clear() {
    if (drawn_) {
        std::fputs("\r\x1b[K", out_);
        std::fflush(out_);
        drawn_ = false;
    }
}

} // namespace qv::cli
