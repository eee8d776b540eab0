#pragma once

#include <string>
#include <string_view>

namespace qv::files {

// How a whole-file write went; `problem` is for the user and names the path and the system's
// reason ("/x/b.json: No space left on device", "/dev/null is a character device, not a regular
// file").
struct Written {
    bool ok = false;
    std::string problem;
};

// Whether `path` can take a whole file, asked before any work is done for it: what the path
// names, a symbolic link followed, is a regular file or nothing yet, and its folder exists and is
// a folder. Says nothing of space or permission beyond that: the write itself is checked.
Written CheckWholeFileTarget(const std::string& path);

// Writes `content` as the whole of `path`, so that the path holds either its old content or all
// of the new, whatever happens meanwhile (a full disk, a crash, a power cut):
// - a symbolic link is followed, and its target replaced, the link kept;
// - anything but a regular file (a device, a FIFO, a socket, a directory) is refused, untouched;
// - the new content goes to a temporary file of its own beside the target (created
//   exclusively, never one that is already there), is synced, and renamed over the target;
//   then the folder is synced, so that the rename itself survives a power cut;
// - an existing file keeps its permission bits (and, where the writer may, its owner and group);
//   a new one gets 0666 less the umask, as any new file.
// On failure the target is as it was and the temporary file is gone.
Written WriteWholeFile(const std::string& path, std::string_view content);

} // namespace qv::files
