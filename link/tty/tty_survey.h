#pragma once

#include "com_ports.h"

#include <string>

namespace qv::tty {

// Where the machine's device tree is looked at: "/" unless QV2716E_DEVICE_ROOT names another
// root with sys/class/tty and dev below it (a chroot's, or a test's fake tree).
inline constexpr char kDeviceRootVariable[] = "QV2716E_DEVICE_ROOT";
std::string DeviceRoot();

// Looks at the serial ttys of the machine below `root` ("/" on the machine, a fake device tree
// in tests): each tty of ROOT/sys/class/tty with the UART the kernel found for it and whether
// its node in ROOT/dev exists, and the stable names of ROOT/dev/serial/by-id. What cannot be
// read counts as not there: a machine without sysfs or udev simply has fewer ports.
TtySurvey SurveyTtys(const std::string& root);

// The machine's ports, numbered as the window and the command line both number them.
ComPorts MachinePorts(const std::string& root = DeviceRoot());

} // namespace qv::tty
