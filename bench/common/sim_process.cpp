/*
 * Starts the simulator as a child with its output on a pipe, takes the first line as the device
 * path and then closes the pipe; the destructor stops the child.
 */
#include "sim_process.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qv::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(5);

} // namespace

std::string SimulatorPath() {
    return QV_SIM_PATH;
}

SimProcess::SimProcess(const std::vector<std::string>& options) {
    const std::string path = SimulatorPath();
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = std::make_unique<ChildProcess>(std::move(argv), ChildProcess::Output::Pipe);
    // The first line of the simulator's output is its device path.
    const std::optional<std::string> line = child_->readLine(Clock::now() + kStartBound);
    child_->closeOutput();
    // The destructor does not run for an object whose constructor throws, so the child is stopped
    // here before the error goes out.
    if (!line || line->empty()) {
        child_->stop(kStopBound);
        throw std::runtime_error("the simulator " + path + " printed no device path");
    }
    device_ = *line;
}

SimProcess::~SimProcess() {
    child_->stop(kStopBound);
}

} // namespace qv::bench
