#pragma once

#include <stdexcept>

namespace qv::cli {

// A command line that cannot be run: unknown words, missing operands, or a value that the
// tool's input checks refuse. what() is one English sentence for standard error. Nothing has
// been sent (the port is not even opened) when this is thrown.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace qv::cli
