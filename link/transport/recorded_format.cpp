/*
 * Records a format only if its rate is above zero; a refusal sets the problem and keeps the
 * earlier format.
 */
#include "recorded_format.h"

#include <cerrno>

namespace qv::transport {

Result RecordedFormat::set(const LineFormat& format, const std::string& hostPort) {
    if (format.baud <= 0) {
        problem_ =
            "the rate " + std::to_string(format.baud) + " asked of " + hostPort + " is not a rate";
        return {Status::Failed, 0, EINVAL};
    }
    problem_.clear();
    format_ = format;
    return {};
}

} // namespace qv::transport
