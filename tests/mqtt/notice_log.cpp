#include "notice_log.h"

#include <algorithm>

namespace qv::test {

std::function<void(const std::string&)> NoticeLog::handler() {
    return [this](const std::string& line) {
        {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        changed_.notify_all();
    };
}

bool NoticeLog::waitForLineWith(const std::string& part, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    });
}

std::vector<std::string> NoticeLog::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

} // namespace qv::test
