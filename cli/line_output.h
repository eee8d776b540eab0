#pragma once

#include <string>
#include <string_view>

namespace qv::cli {

// Where the results go (standard output), written a line at a time with every write checked.
// A line is in the output whole or not at all: each goes out in one write where it can, and a
// regular file that takes only part of one (a full disk) is cut back to the line before. Once
// the output has failed, or its reader has gone, nothing more is written: the command sees it
// in ended() and stops as it would on a stop signal.
class LineOutput {
public:
    enum class State {
        Open,
        ReaderGone, // a pipe whose reader went away (`| head -1`): a quiet end
        Failed,     // the system refused a write or the close; error() says why
    };

    // The descriptor stays the caller's; `name` names it in messages ("standard output").
    explicit LineOutput(int fd, std::string name);

    // Writes the text and a line end. False when the output has ended, now or before.
    bool writeLine(std::string_view text);
    // Closes the descriptor, checked: a file system that reports a lost write only at the close
    // (NFS, a full disk under delayed allocation) fails here. False when the output failed.
    bool close();

    State state() const { return state_; }
    bool ended() const { return state_ != State::Open; }
    int error() const { return error_; }
    // "standard output: No space left on device"
    std::string problem() const;

private:
    bool writeAll(std::string_view bytes);
    void fail(int error);

    int fd_;
    std::string name_;
    State state_ = State::Open;
    int error_ = 0;
};

} // namespace qv::cli
