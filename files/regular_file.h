#pragma once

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

// What a file type (S_IFMT bits) is called: "a directory", "a FIFO", "a character device",
// "a block device", "a socket", "a symbolic link", "a regular file".
std::string_view KindName(mode_t kind);

// Why an open failed, in English: "/tmp/f is a FIFO, not a regular file", "/x/y: No such file
// or directory".
std::string Describe(const std::string& path, const Opened& opened);

} // namespace qv::files
