#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace qv::files {

// How a step of an AppendFile went.
struct Appended {
    enum class Outcome {
        Done,        // the step is done
        NotRegular,  // open: the path names something else; `kind` says what
        OpenFailed,  // open: the system refused; `error` is its errno
        WriteFailed, // append: the system refused the row (`error`); none of it is in the file
        Unlinked,    // append: the file is in no folder any more (it, or its folder, was deleted)
        CloseFailed, // close: the system reported a failure (`error`); what was written may be lost
        NotOpen,     // append or close with no file open
    };

    Outcome outcome = Outcome::Done;
    int error = 0;
    mode_t kind = 0; // with NotRegular: the file type bits (S_IFMT) of what the path names

    bool ok() const { return outcome == Outcome::Done; }
};

// A text file that rows are appended to, such as a log, each row whole or not at all. Every row
// is in the file (for any reader, and after the program is killed) as soon as append returns.
// Only a regular file is written: a FIFO, a device, a socket or a directory is refused, never
// waited on. Rows end with a line end (LF, or CR LF); an existing file whose last line has none
// gets one before the first row, so that it starts a line of its own.
class AppendFile {
public:
    AppendFile() = default;
    // Closes the file without a word: close() says how closing went.
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `path` for appending, following symbolic links; a file that is not there is made
    // (0666 less the umask). A file open already is closed first, unchecked.
    Appended open(const std::string& path);

    // Writes `row` at the end of the file. A row that cannot be written whole (a full disk, a
    // failing device) is taken back: the file is cut back to its length before the row. A row
    // written into a file that is in no folder any more reaches no reader: Unlinked says so.
    Appended append(std::string_view row);

    Appended close();

    bool isOpen() const { return fd_ >= 0; }
    // Whether the file holds nothing yet: a new or empty file, the place for a header.
    bool empty() const { return empty_; }

private:
    Appended writeWhole(std::string_view bytes);

    int fd_ = -1;
    bool empty_ = false;
};

} // namespace qv::files
