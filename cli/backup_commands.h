#pragma once

#include "cli_options.h"
#include "exchange.h"
#include "input_checks.h"
#include "reporter.h"
#include "sensor_requests.h"
#include "serial_port.h"
#include "stop_signal.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

struct Program;

// The options of backup and restore beside the line's: the file, and for restore its writes,
// checked as write-param checks its value, with the text of each as the file gives it.
struct BackupOptions : CliOptions {
    std::string backupPath;
    std::vector<ParameterInput> restoreWrites;
    std::vector<std::string> restoreTexts;
    // restore --with-baud: a baud code that differs from the sensor's own is written too.
    bool withBaud = false;
};

// backup --out FILE: the sensor's calibration read into FILE.
void AddBackupCommand(Program& program);
// restore FILE: the calibration of FILE written to the sensor, each parameter read back.
void AddRestoreCommand(Program& program);

// backup and restore of one sensor's calibration. backup reads the device information and the
// parameters 1 to 5 (holding registers 1 to 5) and writes the file only once all of them were
// read; restore writes each parameter of a file checked beforehand, reads each back, and says
// which took.
class BackupCommands {
public:
    // Each command opens the line itself, with the stop signals let into the open.
    BackupCommands(const BackupOptions& options, const Reporter& reporter, const StopSignal& stop);

    // 0 written, 1 a read failed (no file written), 4 the file could not be written. A stop
    // signal ends it at once, with StopRequested and no file written.
    int backup();
    // 0 every parameter confirmed (a baud code left alone on purpose included), 1 any write or
    // read-back failed or differs, or the restore was cut short. Each parameter is reported as
    // it is done; a stop signal (SIGINT, SIGTERM, SIGHUP) is taken only between two parameters,
    // so that none is left written and not read back; then, and when the device goes away, the
    // end says which parameters were written and which were not (a stop while the line opens
    // included: none was). Throws PortError, after that end, when the device went away.
    int restore();

private:
    // What became of one parameter of the file.
    enum class Outcome { Confirmed, NotConfirmed, Skipped, NotWritten };
    struct Done {
        std::uint8_t index = 0;
        Outcome outcome = Outcome::NotWritten;
    };

    ExchangeResult send(const SensorRequest& request);
    // Writes one parameter and reads it back; reports it.
    Outcome restoreOne(const ParameterInput& p, const std::string& typed);
    // Whether the baud code of the file may be written: it is the sensor's own, or --with-baud
    // was given. Reports the parameter as skipped when it may not.
    bool mayWriteBaudCode(const ParameterInput& p, const std::string& typed);
    // The fields every object of a restored parameter begins with.
    Reporter::Json parameterJson(bool ok, const ParameterInput& p, const std::string& typed) const;
    void showRestoreEnd(const std::vector<Done>& done, const std::string& cutShort) const;

    const BackupOptions& options_;
    const Reporter& reporter_;
    const StopSignal& stop_;
    std::optional<SerialPort> port_;
    std::optional<Exchange> exchange_; // on port_, once it is open
};

} // namespace qv::cli
