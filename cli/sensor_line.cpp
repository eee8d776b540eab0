/*
 * Opens the port and sends requests over it, turning a stop signal into StopRequested so that
 * callers get only finished results.
 */
#include "sensor_line.h"

#include "open_port.h"
#include "stop_requested.h"

namespace qv::cli {

// The members' declaration order matters: port_ is built before exchange_, which works on it.
SensorLine::SensorLine(const CliOptions& line, const StopSignal& stop)
    : stop_(stop), port_(OpenPort(line, stop)), exchange_(port_, ExchangeSettingsFor(line), &stop) {
}

ExchangeResult SensorLine::send(const SensorRequest& request) {
    ExchangeResult result = exchange_.run(request.bytes, request.reply);
    if (result.stopped) {
        throw StopRequested(stop_.signalNumber());
    }
    return result;
}

void SensorLine::post(const SensorRequest& request) {
    if (!exchange_.post(request.bytes)) {
        throw StopRequested(stop_.signalNumber());
    }
}

} // namespace qv::cli
