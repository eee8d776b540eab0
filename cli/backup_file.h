#pragma once

#include "input_checks.h"
#include "sensor_facts.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// One calibration parameter as a backup holds it: written through register 0x0A00 + index,
// read back from holding register index.
struct BackupParameter {
    std::uint8_t index = 0;
    std::uint16_t raw = 0; // the holding register as read
    std::string text;      // the VALUE write-param takes to write raw again ("1.0000", "500")
};

// What a backup of one sensor holds. Parameter 0 is not there: holding register 0 reads the
// wind speed, so what was written through 0x0A00 cannot be read back.
struct Backup {
    int address = 0;
    std::string deviceInfo;
    std::vector<BackupParameter> parameters; // indices 1 to 5, in order
};

inline constexpr std::string_view kBackupKind = "qv2716e-backup";
inline constexpr int kBackupVersion = 1;
inline constexpr std::uint8_t kFirstBackedUpParameter = 1;
// Parameter 0 is written but never reads back (holding register 0 is the wind speed); the others
// are every parameter a write reaches.
inline constexpr std::uint8_t kLastBackedUpParameter = kLastParameterIndex;

// The VALUE that write-param takes for this index to write raw: the scaling coefficient
// (index 1) as raw / 10000 with four decimals, every other index the register value itself.
std::string ParameterText(std::uint8_t index, std::uint16_t raw);

// The file: {"kind": "qv2716e-backup", "version": 1, "address", "info", "parameters": [{"index",
// "name", "raw", "text"}, ...]}, indented, with a line end.
std::string BackupJson(const Backup& backup);

// The writes a backup file asks for, each through the same checks and scaling as write-param
// (to the sensor at addressText), or why the file is refused: not JSON, not a backup of this
// kind or version, a parameter missing, repeated or out of range, a text refused by the checks
// or one that does not give the raw value the file holds.
struct BackupLoad {
    std::vector<ParameterInput> writes;
    std::vector<std::string> texts; // the file's text of each write
    std::string problem;            // empty when the file is good

    bool ok() const { return problem.empty(); }
};
BackupLoad LoadBackup(std::string_view content, std::string_view addressText);

} // namespace qv::cli
