#include "whole_file.h"

#include "regular_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::files {
namespace {

std::string Reason(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

Written Fail(std::string problem) {
    return Written{false, std::move(problem)};
}

// The file a path ends at, symbolic links followed, or the path itself when nothing is there yet
// (a new file; a dangling link is refused, since writing through it would create a file somewhere
// the user did not name).
struct Target {
    std::string path;
    bool exists = false;
    struct stat st {};
    std::string problem;
};

Target Resolve(const std::string& path) {
    Target t;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) {
            t.problem = Reason(path, errno);
            return t;
        }
        t.path = path;
        return t;
    }
    if (S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) {
            t.problem =
                errno == ENOENT ? path + " is a symbolic link to nothing" : Reason(path, errno);
            return t;
        }
        t.path = resolved;
    } else {
        t.path = path;
    }
    if (::stat(t.path.c_str(), &t.st) != 0) {
        t.problem = Reason(path, errno);
        return t;
    }
    if (!S_ISREG(t.st.st_mode)) {
        t.problem = path + " is " + std::string(KindName(t.st.st_mode)) + ", not a regular file";
        return t;
    }
    t.exists = true;
    return t;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The target of a whole-file write, resolved and checked: a regular file or nothing yet, in a
// folder that is there. Its problem, if any, is the one the user is told.
Target Checked(const std::string& path) {
    if (path.empty()) {
        Target empty;
        empty.problem = "the file name is empty";
        return empty;
    }
    Target target = Resolve(path);
    if (!target.problem.empty()) {
        return target;
    }
    const std::string folder = FolderOf(target.path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        target.problem = Reason(folder, errno);
    } else if (!S_ISDIR(st.st_mode)) {
        target.problem = folder + " is " + std::string(KindName(st.st_mode)) + ", not a folder";
    }
    return target;
}

} // namespace

Written CheckWholeFileTarget(const std::string& path) {
    const Target target = Checked(path);
    return target.problem.empty() ? Written{true, {}} : Fail(target.problem);
}

Written WriteWholeFile(const std::string& path, std::string_view content) {
    const Target target = Checked(path);
    if (!target.problem.empty()) {
        return Fail(target.problem);
    }
    const std::string folder = FolderOf(target.path);
    // Hidden and unique: a crash leaves at worst a stray ".name.XXXXXX" beside the target, never
    // a half-written file under the target's name, and no other file is ever overwritten.
    std::string temporary = folder + "/." + NameOf(target.path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return Fail(Reason(folder, errno));
    }
    const auto abandon = [&temporary, fd](std::string problem) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return Fail(std::move(problem));
    };
    const mode_t mode = target.exists ? (target.st.st_mode & 07777) : NewFileMode();
    if (::fchmod(fd, mode) != 0) {
        return abandon(Reason(temporary, errno));
    }
    if (target.exists && (target.st.st_uid != ::geteuid() || target.st.st_gid != ::getegid())) {
        // Root writing over a user's file leaves it the user's; anyone else may not give a file
        // away, and the file becomes theirs, as a copy would: a refusal is that case, not a
        // failure of the write.
        [[maybe_unused]] const int given = ::fchown(fd, target.st.st_uid, target.st.st_gid);
    }
    if (!WriteAll(fd, content) || ::fsync(fd) != 0) {
        return abandon(Reason(path, errno));
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Fail(Reason(path, error));
    }
    if (::rename(temporary.c_str(), target.path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Fail(Reason(path, error));
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return Fail(Reason(folder, errno) + " (the file was written, but may not survive a "
                                            "power cut)");
    }
    // A folder that cannot be synced at all (EINVAL) is on a file system that has nothing to sync.
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(dir);
    if (!synced) {
        return Fail(Reason(folder, error) +
                    " (the file was written, but may not survive a power cut)");
    }
    return Written{true, {}};
}

} // namespace qv::files
