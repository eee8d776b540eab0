#pragma once

#include <QSerialPort>

#include <utility>

namespace qv::tty {

// The platform's handle of an open port: a descriptor on Unix, a HANDLE on Windows.
using Handle = decltype(std::declval<const QSerialPort&>().handle());

// What the link asks of an opened serial device descriptor beyond what QSerialPort does.

// Takes an exclusive advisory lock on the open device, without waiting. False when another
// descriptor, in this process or any other, holds it. Unlike TIOCEXCL this also stops a second
// open by root, and unlike the lock files it does not depend on the path the device was named by.
bool LockExclusive(Handle fd);

// Asks the driver to hand received bytes on at once instead of collecting them for a while
// (Linux serial drivers, ASYNC_LOW_LATENCY). Drivers that refuse, pseudo-terminals among them,
// are left as they are.
void RequestLowLatency(Handle fd);

// Whether the far end is gone: the line was hung up or the device removed.
bool IsHungUp(Handle fd);

} // namespace qv::tty
