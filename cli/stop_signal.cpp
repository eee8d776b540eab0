/*
 * Turns SIGINT, SIGTERM and SIGHUP into one number in a global, which the handler writes and
 * StopSignal's methods read. The constructor clears it, installs the handler and then blocks the
 * three signals, so that they are taken where waitMask_ is put in force. The number is shared by
 * the whole process: constructing a second StopSignal would clear a stop already noted.
 */
#include "stop_signal.h"

namespace qv::cli {
namespace {

// The stop signal that came last; 0 for none.
volatile std::sig_atomic_t gStopRequested = 0;

void OnStopSignal(int signal) {
    gStopRequested = signal;
}

} // namespace

StopSignal::StopSignal() {
    gStopRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the wait must end
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
    sigaction(SIGHUP, &action, &previousHup_);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, &previousMask_);
    waitMask_ = previousMask_;
    sigdelset(&waitMask_, SIGINT);
    sigdelset(&waitMask_, SIGTERM);
    sigdelset(&waitMask_, SIGHUP);
}

// The mask goes back first: a stop signal still pending is then delivered to OnStopSignal, if the
// previous mask lets it through, and not to the handlers restored after it.
StopSignal::~StopSignal() {
    sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGHUP, &previousHup_, nullptr);
}

bool StopSignal::raised() const {
    return gStopRequested != 0;
}

bool StopSignal::poll() const {
    // Unblocking delivers what is pending before sigprocmask returns.
    sigset_t steps;
    sigprocmask(SIG_SETMASK, &waitMask_, &steps);
    sigprocmask(SIG_SETMASK, &steps, nullptr);
    return raised();
}

int StopSignal::signalNumber() const {
    return gStopRequested;
}

transport::OpenInterrupt StopSignal::openInterrupt() const {
    return transport::OpenInterrupt{waitMask(), [this] { return raised(); }};
}

} // namespace qv::cli
