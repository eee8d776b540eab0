#pragma once

namespace qv::test {

// A local TCP port that takes connections (the kernel completes them) and never says a word: a
// broker that does not answer. Closed with the object.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // 0 when no port could be had.
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace qv::test
