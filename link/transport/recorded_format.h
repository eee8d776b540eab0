#pragma once

#include "byte_stream.h"

#include <string>

namespace qv::transport {

// The rate and framing of a line whose far end runs at what was set there (a serial server's raw
// TCP port, a MODBUS TCP gateway's bus): what the user says it runs at is only recorded, for the
// timing of requests and replies, and what is no rate is refused, naming the server.
class RecordedFormat {
public:
    // A new connection starts from the format it was opened at, with no problem.
    void reset(const LineFormat& format) {
        format_ = format;
        problem_.clear();
    }
    // Records the format; Failed with EINVAL, and problem() saying why, for a rate that is none.
    Result set(const LineFormat& format, const std::string& hostPort);

    const LineFormat& get() const { return format_; }
    const std::string& problem() const { return problem_; }

private:
    LineFormat format_;
    std::string problem_;
};

} // namespace qv::transport
