#pragma once

#include <string>

namespace qv::tty {

// How taking a device for this program alone went.
enum class Claim {
    Exclusive, // held: no other program gets the device until it is released
    InUse,     // another program holds it
    Failed,    // the device refused (errno says why)
};

// Takes the open device `fd` for this program alone, without waiting:
// - an exclusive flock, which stops every other program that locks the device (this tool, many
//   serial tools), root included, whatever path it names the device by;
// - the terminal's exclusive mode (TIOCEXCL), after which any further open() of the device by a
//   process without CAP_SYS_ADMIN fails with EBUSY, whether it locks or not.
// A descriptor that is refused is left as it was; the caller closes it.
Claim ClaimExclusive(int fd);

// Whether the terminal is already in exclusive mode: another program holds it, and this one
// could only open it because it runs as root. TIOCEXCL binds everybody but root, so a program
// running as root asks before it claims.
bool HeldExclusivelyByAnother(int fd);

// Whether another program holds the device, found without claiming it: opening it is refused
// (EBUSY), or its terminal is in exclusive mode, or its lock is taken. For a caller that opens
// the device through a library that changes the exclusive mode itself as it opens and closes,
// so that the library never touches a device that is another program's. False when the device
// cannot be opened at all: the caller's own open says why.
bool IsHeldByAnother(const std::string& path);

// Gives the terminal's exclusive mode up, so that the device can be opened once this descriptor
// is closed even while other descriptors keep the terminal alive (a pseudo-terminal's far end).
// The flock goes with the last close of the descriptor.
void ReleaseExclusive(int fd);

// The text that says a device is held by another program: "DEVICE is in use by another program".
std::string InUseText(const std::string& device);

} // namespace qv::tty
