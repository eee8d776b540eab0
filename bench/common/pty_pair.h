#pragma once

#include <string>

namespace qv::bench {

// A raw pseudo-terminal pair that nobody plays: a port the tool can open at start-up. Both ends
// stay open for the life of the object, so the line never hangs up.
class PtyPair {
public:
    PtyPair(); // throws std::runtime_error when openpty fails
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

} // namespace qv::bench
