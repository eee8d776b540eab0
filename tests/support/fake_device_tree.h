#pragma once

#include "temp_dir.h"

#include <string>

namespace qv::test {

// A root directory of its own with sys/class/tty and dev laid out as the kernel and udev lay
// them out, for the automatic numbering of the ports: a tty is a directory of sys/class/tty and
// a node in dev (here an empty file, or a link to a pseudo-terminal that stands in for the
// device), a stable name is a relative link in dev/serial/by-id. The machine's own ports never
// take part. A step that cannot be made fails the test.
class FakeDeviceTree {
public:
    // A built-in port ttySn whose sys/class/tty/ttySn/type holds `type` as written.
    void builtIn(int n, const std::string& type) const;
    // A tty of the kernel named `name`.
    void tty(const std::string& name) const;
    // A tty whose node in dev is a link to `device` (a pseudo-terminal), so that it opens.
    void ttyOn(const std::string& name, const std::string& device) const;
    // dev/serial/by-id/NAME -> ../../TARGET, as udev makes it.
    void byId(const std::string& name, const std::string& target) const;

    const std::string& root() const { return dir_.path(); }
    // ROOT/RELATIVE.
    std::string path(const std::string& relative) const { return dir_.file(relative); }

private:
    void ttyDir(const std::string& name) const;

    TempDir dir_;
};

} // namespace qv::test
