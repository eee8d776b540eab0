#include "regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::files {

Opened OpenRegular(const std::string& path, int flags, mode_t mode) {
    Opened result;
    // O_NONBLOCK: an open of a FIFO for writing would wait for a reader, and for reading for a
    // writer; a device node may wait for a carrier. Nothing but a regular file is kept, and for a
    // regular file the flag changes nothing until it is cleared below.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        result.error = errno;
        struct stat st {};
        // A FIFO without a reader refuses a non-blocking open for writing (ENXIO): say what it is.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            result.outcome = Opened::Outcome::NotRegular;
            result.kind = st.st_mode & S_IFMT;
        }
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        result.outcome = Opened::Outcome::NotRegular;
        result.kind = st.st_mode & S_IFMT;
        return result;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    result.outcome = Opened::Outcome::Open;
    result.fd = fd;
    result.kind = S_IFREG;
    return result;
}

FileRead ReadRegular(const std::string& path, std::size_t maxBytes) {
    FileRead result;
    result.opened = OpenRegular(path, O_RDONLY);
    if (!result.opened.ok()) {
        return result;
    }
    const int fd = result.opened.fd;
    result.opened.fd = -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        result.permissions = st.st_mode & 07777;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result.opened.outcome = Opened::Outcome::Failed;
            result.opened.error = errno;
            result.content.clear();
            break;
        }
        if (n == 0) {
            break;
        }
        result.content.append(buffer, static_cast<std::size_t>(n));
        if (result.content.size() > maxBytes) {
            result.tooLarge = true;
            result.content.clear();
            break;
        }
    }
    ::close(fd);
    return result;
}

std::string_view KindName(mode_t kind) {
    switch (kind & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "not a regular file";
    }
}

std::string Describe(const std::string& path, const Opened& opened) {
    switch (opened.outcome) {
    case Opened::Outcome::Open:
        return path + " is open";
    case Opened::Outcome::NotRegular:
        return path + " is " + std::string(KindName(opened.kind)) + ", not a regular file";
    case Opened::Outcome::Failed:
        break;
    }
    return path + ": " + std::strerror(opened.error);
}

} // namespace qv::files
