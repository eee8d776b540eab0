#include "append_file.h"

#include "regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::files {
namespace {

Appended Failure(Appended::Outcome outcome, int error) {
    Appended result;
    result.outcome = outcome;
    result.error = error;
    return result;
}

} // namespace

AppendFile::~AppendFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Appended AppendFile::open(const std::string& path) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Read as well as written: the last byte tells whether the last line is whole. A file that
    // may be written but not read is written all the same, without that look.
    bool readable = true;
    Opened opened = OpenRegular(path, O_RDWR | O_APPEND | O_CREAT);
    if (opened.outcome == Opened::Outcome::Failed && opened.error == EACCES) {
        opened = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT);
        readable = false;
    }
    switch (opened.outcome) {
    case Opened::Outcome::Open:
        break;
    case Opened::Outcome::NotRegular: {
        Appended refused;
        refused.outcome = Appended::Outcome::NotRegular;
        refused.kind = opened.kind;
        return refused;
    }
    case Opened::Outcome::Failed:
        return Failure(Appended::Outcome::OpenFailed, opened.error);
    }
    fd_ = opened.fd;
    struct stat st {};
    char last = '\n';
    // A file cut shorter meanwhile reads nothing, and has no last line to end.
    if (::fstat(fd_, &st) != 0 ||
        (readable && st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) < 0)) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        return Failure(Appended::Outcome::OpenFailed, error);
    }
    empty_ = st.st_size == 0;
    if (last != '\n') {
        // A row cut off after its CR needs only the LF.
        const Appended ended = writeWhole(last == '\r' ? "\n" : "\r\n");
        if (!ended.ok()) {
            ::close(fd_);
            fd_ = -1;
            return ended;
        }
    }
    return {};
}

Appended AppendFile::append(std::string_view row) {
    if (fd_ < 0) {
        return Failure(Appended::Outcome::NotOpen, EBADF);
    }
    const Appended written = writeWhole(row);
    if (written.ok()) {
        empty_ = false;
    }
    return written;
}

Appended AppendFile::writeWhole(std::string_view bytes) {
    struct stat before {};
    if (::fstat(fd_, &before) != 0) {
        return Failure(Appended::Outcome::WriteFailed, errno);
    }
    // Deleted already (or its folder): a row written now could not be read by anyone.
    if (before.st_nlink == 0) {
        return Failure(Appended::Outcome::Unlinked, 0);
    }
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A full disk takes what fits and refuses the rest: the first write falls short,
            // the next one says why. Nothing written and no reason is an I/O error.
            error = n < 0 ? errno : EIO;
            break;
        }
    }
    struct stat after {};
    if (error == 0 && ::fstat(fd_, &after) != 0) {
        error = errno;
    }
    if (error != 0) {
        // What went in of the row is cut off again, so that the file ends with its last whole
        // row. Should even that fail, the next open starts a new line after the piece.
        while (done > 0 && ::ftruncate(fd_, before.st_size) != 0 && errno == EINTR) {
        }
        return Failure(Appended::Outcome::WriteFailed, error);
    }
    // Deleted while the row was written.
    if (after.st_nlink == 0) {
        return Failure(Appended::Outcome::Unlinked, 0);
    }
    return {};
}

Appended AppendFile::close() {
    if (fd_ < 0) {
        return Failure(Appended::Outcome::NotOpen, EBADF);
    }
    // The descriptor is gone whatever close returns (on Linux even with EINTR); a failure says
    // that what was written may not have reached the disk, which a network file system may
    // report only now.
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) {
        return Failure(Appended::Outcome::CloseFailed, errno);
    }
    return {};
}

} // namespace qv::files
