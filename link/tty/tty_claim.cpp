#include "tty_claim.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv::tty {
namespace {

enum class Locked { Yes, No, Unknown };

// Whether any program holds a lock (a flock, or a record lock) on the file, from the system's
// table of locks. /proc/locks names a file by the device numbers of its file system, in hex, and
// its inode: "1: FLOCK  ADVISORY  WRITE 4242 00:19:3 0 EOF". A line with "->" is a program
// waiting for a lock, which holds nothing.
Locked LockedByAnyProgram(const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0) {
        return Locked::Unknown;
    }
    std::ifstream locks("/proc/locks");
    if (!locks) {
        return Locked::Unknown;
    }
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number;
        std::string kind;
        std::string mode;
        std::string access;
        std::string pid;
        std::string file;
        if (!(fields >> number >> kind) || kind == "->") {
            continue;
        }
        if (!(fields >> mode >> access >> pid >> file)) {
            continue;
        }
        unsigned int fsMajor = 0;
        unsigned int fsMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%lu", &fsMajor, &fsMinor, &inode) == 3 &&
            fsMajor == major(device.st_dev) && fsMinor == minor(device.st_dev) &&
            inode == device.st_ino) {
            return Locked::Yes;
        }
    }
    return locks.bad() ? Locked::Unknown : Locked::No;
}

// The lock file's name for a device: its path below /dev with '/' as '_' ("ttyUSB0",
// "pts_3"), symbolic links followed (a /dev/serial/by-id name locks the tty it stands for).
std::string LockFileName(const std::string& path) {
    char resolved[PATH_MAX];
    std::string device = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    const std::string dev = "/dev/";
    if (device.starts_with(dev)) {
        device.erase(0, dev.size());
    } else if (const std::size_t slash = device.rfind('/'); slash != std::string::npos) {
        device.erase(0, slash + 1);
    }
    for (char& c : device) {
        if (c == '/') {
            c = '_';
        }
    }
    return "LCK.." + device;
}

// The process id a lock file names: its first word, in ASCII (the old binary form of some
// programs is not read, and such a file is taken for nobody's).
std::optional<pid_t> LockFilePid(const std::string& file) {
    std::ifstream in(file);
    long pid = 0;
    if (!(in >> pid) || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// Whether the process has the device open. A lock file outlives a holder that was killed, and
// its process id may since have gone to another program: only one with the device open holds
// it. Where the process's descriptors cannot be read (another user's, without root's rights),
// a live process is taken for the holder.
bool HasOpen(pid_t pid, const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return true;
    }
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr) {
        return true;
    }
    bool open = false;
    while (const dirent* entry = ::readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == resolved) {
            open = true;
            break;
        }
    }
    ::closedir(fds);
    return open;
}

} // namespace

bool LockFileHeldByAnother(const std::string& path, const std::vector<std::string>& lockFolders) {
    static const std::vector<std::string> kSystemFolders{"/run/lock", "/var/lock"};
    const std::string name = LockFileName(path);
    for (const std::string& folder : lockFolders.empty() ? kSystemFolders : lockFolders) {
        const std::optional<pid_t> pid = LockFilePid(folder + "/" + name);
        // EPERM: the process lives, under another user.
        if (pid && *pid != ::getpid() && (::kill(*pid, 0) == 0 || errno == EPERM) &&
            HasOpen(*pid, path)) {
            return true;
        }
    }
    return false;
}

Claim ClaimExclusive(int fd) {
    // The lock first: a device that another program holds must not have its exclusive mode
    // touched by a program that is about to give it back.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Claim::InUse : Claim::Failed;
    }
    // Set again over an exclusive mode left behind by a holder that died: ours from now on.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        ::flock(fd, LOCK_UN);
        errno = error;
        return Claim::Failed;
    }
    return Claim::Exclusive;
}

Hold HoldOn(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY ? HoldOfBusyDevice(path) : Hold::Free;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also drops the lock, if it was taken
    return locked ? Hold::InUse : Hold::Free;
}

Hold HoldOfBusyDevice(const std::string& path) {
    // Nothing is known of who set the exclusive mode; a lock held on the device shows that its
    // holder lives. Without the table, the device is taken for held, as it may well be.
    return LockedByAnyProgram(path) == Locked::No ? Hold::LeftExclusive : Hold::InUse;
}

void ReleaseExclusive(int fd) {
    // Fails on a line that was hung up, whose terminal is gone with its mode.
    ::ioctl(fd, TIOCNXCL);
}

std::string InUseText(const std::string& device) {
    return device + " is in use by another program";
}

std::string LeftExclusiveText(const std::string& device) {
    return device + " was left in exclusive mode by a program that ended without releasing it; to "
                    "free it, unplug the adapter or end what else keeps the device open (the far "
                    "end of a pseudo-terminal, a console), or open it once as root";
}

std::string HoldText(Hold hold, const std::string& device) {
    return hold == Hold::LeftExclusive ? LeftExclusiveText(device) : InUseText(device);
}

} // namespace qv::tty
