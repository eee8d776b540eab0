// A serial port the user may not open: Debian gives its ports to the group dialout, and a user
// outside it is told so, with the one command that lets them in.

#include "exclusive_tty.h"
#include "process_probe.h"
#include "temp_dir.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>

namespace qv::test {
namespace {

TEST(PortPermission, ARefusedOpenNamesTheDialoutGroup) {
    Pty pty;
    // The port as Debian leaves it to a user outside its group: owner and group only.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0600), 0);
    // The user nobody is let into a scratch file only; the port stays closed to it.
    const TempDir dir;
    dir.write("scratch", "");
    const UnprivilegedRun run = RunAsNobody(
        dir.file("scratch"),
        [&] {
            tty::ExclusiveTty line;
            return line.open(pty.slavePath(), {}) ? std::string("opened") : line.errorText();
        },
        std::chrono::seconds(5));
    if (!run.tried) {
        GTEST_SKIP() << run.whyNot;
    }
    EXPECT_EQ(run.text, "cannot open " + pty.slavePath() +
                            ": Permission denied (serial ports belong to the group dialout: sudo "
                            "usermod -aG dialout $USER, then log in again)");
}

} // namespace
} // namespace qv::test
