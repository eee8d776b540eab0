#pragma once

#include <string>
#include <vector>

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
// The lock is what tells a holder that lives: it goes with the holder's last descriptor, however
// the holder ends. The exclusive mode belongs to the terminal and outlives a holder that was
// killed (or ended by a signal) while anything else keeps the terminal open, such as the far end
// of a pseudo-terminal or a console; with the lock free, nobody is behind it any more and the
// claim takes the device over.
// A descriptor that is refused is left as it was; the caller closes it.
Claim ClaimExclusive(int fd);

// Who holds a device, as far as can be told without claiming it.
enum class Hold {
    Free,          // nobody holds its lock; this program can open it and claim it
    InUse,         // another program holds it
    LeftExclusive, // its exclusive mode refuses this program's open, and no program holds a lock
                   // on it: a program that ended left it so, and only root can take it over
};

// Who holds the device, found without claiming it: whether its lock is taken, or, when the
// exclusive mode refuses the open (EBUSY, to a program without root's rights), whether any
// program holds a lock on it. For a caller that opens the device through a library that sets and
// clears the exclusive mode itself as it opens and closes, so that the library never touches a
// device that another program holds. Free when the device cannot be opened for another reason:
// the caller's own open says why.
Hold HoldOn(const std::string& path);

// What an open of the device that the exclusive mode refused (EBUSY) means: a program that holds
// a lock on it lives (InUse), or none does (LeftExclusive). InUse when the system's table of
// locks cannot be read.
Hold HoldOfBusyDevice(const std::string& path);

// Whether a program other than this one, and alive, holds the device by the lock file that serial
// programs of the UUCP tradition leave in the lock folder (minicom, programs on Qt's serial
// port): "LCK..ttyUSB0" under /run/lock (or /var/lock), its first word the holder's process
// id. Such a program may hold the terminal's exclusive mode without a flock; its exclusive mode
// is not one that a holder which died left behind. A lock file whose process is gone, or whose
// process (its id since given to another program) does not have the device open, is nobody's.
// `lockFolders` is for the tests; empty means the system's.
bool LockFileHeldByAnother(const std::string& path,
                           const std::vector<std::string>& lockFolders = {});

// Gives the terminal's exclusive mode up, so that the device can be opened once this descriptor
// is closed even while other descriptors keep the terminal alive (a pseudo-terminal's far end).
// The flock goes with the last close of the descriptor.
void ReleaseExclusive(int fd);

// The text that says a device is held by another program: "DEVICE is in use by another program".
std::string InUseText(const std::string& device);

// The text that says that a program that ended left the device in exclusive mode, and how to
// free it.
std::string LeftExclusiveText(const std::string& device);

// The text that says why a device that is not Free cannot be had.
std::string HoldText(Hold hold, const std::string& device);

} // namespace qv::tty
