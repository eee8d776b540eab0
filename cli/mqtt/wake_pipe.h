#pragma once

namespace qv::mqtt {

// A self-pipe that lets other threads end the publisher thread's wait in poll() at once: a new
// reading, a discovery config, or the request to stop.
class WakePipe {
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    void wake();  // never blocks: a full pipe already holds a wake-up
    void drain(); // reads what is there
    int readFd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

} // namespace qv::mqtt
