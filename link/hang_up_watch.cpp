#include "hang_up_watch.h"

#include "line_gone.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qv {

HangUpWatch::HangUpWatch(QObject* parent) : QObject(parent) {}

HangUpWatch::~HangUpWatch() {
    stop();
}

void HangUpWatch::watch(PortHandle handle) {
    stop();
#ifdef Q_OS_UNIX
    // A descriptor of its own, because one descriptor takes only one read notifier and
    // QSerialPort already has it.
    fd_ = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HangUpWatch::checkLine);
#else
    // Windows reports a removed device as a resource error of the port itself.
    Q_UNUSED(handle);
#endif
}

void HangUpWatch::stop() {
    delete notifier_;
    notifier_ = nullptr;
#ifdef Q_OS_UNIX
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
#endif
}

void HangUpWatch::checkLine() {
    // The notifier also wakes for every byte that comes; QSerialPort reads those.
    if (notifier_ && tty::IsHungUp(fd_)) {
        notifier_->setEnabled(false);
        emit hungUp();
    }
}

} // namespace qv
