#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qv::files {

// How an open of a user's file went. A FIFO, a device, a socket or a directory is refused: the
// programs write logs and backups, and reading or writing one of those would block, replace a
// device node or feed a reader that was never meant to get the bytes.
struct Opened {
    enum class Outcome {
        Open,       // fd is a regular file, ready
        NotRegular, // the path names something else; `kind` says what
        Failed,     // the system refused; `error` is its errno
    };

    Outcome outcome = Outcome::Failed;
    int fd = -1;
    int error = 0;
    mode_t kind = 0; // the file type bits (S_IFMT) of what the path names, when known

    bool ok() const { return outcome == Outcome::Open; }
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ...), following symbolic
// links, only if it is or becomes a regular file. Never blocks: a FIFO is opened non-blocking and
// refused. The descriptor is close-on-exec and blocking; the caller closes it.
Opened OpenRegular(const std::string& path, int flags, mode_t mode = 0666);

// The whole of a small regular file (a backup, a password), read without ever blocking on what is
// not a regular file. `opened` says why it could not be read (a read error is a Failed outcome
// with its errno); `tooLarge` when it holds more than the bound, and then `content` is empty.
struct FileRead {
    Opened opened;
    std::string content;
    bool tooLarge = false;
    mode_t permissions = 0; // the file's permission bits, for a warning about who may read it

    bool ok() const { return opened.outcome == Opened::Outcome::Open && !tooLarge; }
};
FileRead ReadRegular(const std::string& path, std::size_t maxBytes);

// What a file type (S_IFMT bits) is called: "a directory", "a FIFO", "a character device",
// "a block device", "a socket", "a symbolic link", "a regular file".
std::string_view KindName(mode_t kind);

// Why an open failed, in English: "/tmp/f is a FIFO, not a regular file", "/x/y: No such file
// or directory".
std::string Describe(const std::string& path, const Opened& opened);

} // namespace qv::files
