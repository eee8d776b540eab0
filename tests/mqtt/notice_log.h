#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qv::test {

// The lines a publisher gives for the user, kept in order as its thread gives them, for a test
// to wait on.
class NoticeLog {
public:
    // The handler to give the publisher.
    std::function<void(const std::string&)> handler();

    // Waits for a line that holds `part`; false at the bound.
    bool waitForLineWith(const std::string& part, std::chrono::milliseconds bound);
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

} // namespace qv::test
