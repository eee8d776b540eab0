// backup and restore: a sensor's calibration to a file and onto another sensor, and a file that
// is damaged or for something else refused before anything is written.

#include "cli_process.h"
#include "temp_dir.h"
#include "test_pty.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace qv::test {
namespace {

using Json = nlohmann::json;

// Holding registers 1 to 5 of the sensor at `address`, as read reports them.
Json Registers(const SimProcess& sim, const std::string& address) {
    // Registers are numbered from 1 but the returned array counts from 0, so register n is element
    // n - 1: the baud code, register 4, is at(3).
    const CliResult r = RunCli({"--port", sim.devicePath(), "--address", address, "--json", "read",
                                "--start", "1", "--count", "5"});
    // The check is non-fatal because gtest's ASSERT macros need a function that returns void.
    // After a failed read the parse below may throw as well, and gtest reports that as a further
    // failure of the same test.
    EXPECT_EQ(r.status, 0) << r.err;
    Json raw = Json::array();
    const Json reading = Json::parse(r.out);
    for (const Json& reg : reading.at("registers")) {
        // The raw register value is kept rather than a scaled reading, so two sensors can be
        // compared exactly, with no rounding between them.
        raw.push_back(reg.at("raw"));
    }
    return raw;
}

// Every line of a --json output as an object.
std::vector<Json> JsonLines(const std::string& out) {
    // Each line is parsed by itself, since the output is a run of objects, not one JSON document.
    // A line that is not JSON throws and so fails the calling test.
    std::vector<Json> objects;
    for (const std::string& line : Lines(out)) {
        objects.push_back(Json::parse(line));
    }
    return objects;
}

// Writes one parameter through the tool itself. A fatal failure here returns from this helper
// alone; the calling test is marked failed but runs on.
void WriteParam(const SimProcess& sim, const std::string& address, const std::string& index,
                const std::string& value) {
    const CliResult r =
        RunCli({"--port", sim.devicePath(), "--address", address, "write-param", index, value});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Carries a calibration from sensor 2 through a file to sensor 5 on the same line, then compares
// raw registers. The file's contents and the restore's report are checked on the way, so a failure
// shows which half went wrong.
TEST(Backup, RestoredOntoASecondSensorGivesIdenticalRegisters) {
    SimProcess sim({"--address", "2,5", "--sensor", "2:info=QV2716E-V33"});
    // Parameter 1 has four decimals in its register, so 1.2345 is stored as 12345; the file is
    // expected to hold both forms. Parameter 4 is not written here, so both sensors keep the same
    // baud code and the restore has no rate to change.
    WriteParam(sim, "2", "1", "1.2345");
    WriteParam(sim, "2", "2", "750");
    WriteParam(sim, "2", "3", "42");
    WriteParam(sim, "2", "5", "2500");
    const Json source = Registers(sim, "2");
    // The two sensors must differ before the restore, or the comparison at the end would hold even
    // if nothing had been written.
    ASSERT_NE(source, Registers(sim, "5"));

    TempDir files;
    const std::string file = files.file("sensor2.json");
    // No --address is given here, and the saved file is expected to say 2, the address whose
    // parameters were just set.
    const CliResult b = RunCli({"--port", sim.devicePath(), "backup", "--out", file});
    ASSERT_EQ(b.status, 0) << b.err;
    std::ifstream in(file);
    const Json saved = Json::parse(in);
    EXPECT_EQ(saved.at("kind"), "qv2716e-backup");
    EXPECT_EQ(saved.at("version"), 1);
    EXPECT_EQ(saved.at("address"), 2);
    EXPECT_EQ(saved.at("info"), "QV2716E-V33");
    ASSERT_EQ(saved.at("parameters").size(), 5U);
    EXPECT_EQ(saved.at("parameters").at(0).at("text"), "1.2345");
    EXPECT_EQ(saved.at("parameters").at(0).at("raw"), 12345);
    // Each parameter by the name the backup's own lines give it ("parameter 5 (maximum range)").
    std::vector<Json> names;
    for (const Json& p : saved.at("parameters")) {
        names.push_back(p.at("name"));
    }
    // Parameter 3 has no name, so its entry must be a JSON null, which is what nullptr turns into
    // here; an empty string or a missing key would fail the test.
    EXPECT_EQ(names, (std::vector<Json>{"scaling coefficient", "offset", nullptr, "baud code",
                                        "maximum range"}));

    // The file was taken from address 2, and --address 5 has to win over it. The report lines
    // below are checked for address 5 for that reason.
    const CliResult r =
        RunCli({"--port", sim.devicePath(), "--address", "5", "--json", "restore", file});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::vector<Json> report = JsonLines(r.out);
    // Five parameter reports and then one summary make six lines, so the summary is report[5] and
    // the loop stops before it.
    ASSERT_EQ(report.size(), 6U) << r.out;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(report[i].at("ok"), true) << report[i].dump();
        EXPECT_EQ(report[i].at("address"), 5);
        EXPECT_EQ(report[i].at("confirmed"), true) << report[i].dump();
    }
    // The baud code last, once every other parameter has been confirmed at the line's rate.
    EXPECT_EQ(report[4].at("index"), 4);
    // The list keeps the order of writing, not the order of the indices: 5 comes before 4 because
    // the baud code is held back to the end.
    EXPECT_EQ(report[5].at("summary").at("confirmed"), Json::parse("[1, 2, 3, 5, 4]"));
    EXPECT_EQ(report[5].at("summary").at("not_written"), Json::array());
    EXPECT_EQ(report[5].at("ok"), true);
    // Reads sensor 5 afresh, so the result rests on its registers and not on what the restore said
    // about itself.
    EXPECT_EQ(Registers(sim, "5"), source);
}

// A backup that gets no reply must end with status 1 and leave no file, not even an empty or
// partial one that could later be taken for a backup.
TEST(Backup, NoFileWhenTheSensorDoesNotAnswer) {
    SimProcess sim;
    TempDir files;
    const std::string file = files.file("none.json");
    // No simulated sensor is at address 9, so the request goes unanswered. The short timeout and
    // zero retries keep the wait for that failure brief.
    const CliResult r = RunCli({"--port", sim.devicePath(), "--address", "9", "--timeout", "100",
                                "--retries", "0", "backup", "--out", file});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));
}

// One way of spoiling a backup file: name becomes the test's suffix, so it must be unique and made
// of letters, digits or underscores; content is the whole file; message is a part of the error
// text that must appear.
struct DamagedFile {
    std::string name;
    std::string content;
    std::string message;
};

// A valid file from which the damaged ones are made. In each entry raw and text agree (1.2000 is
// 12000, 600 is 600), and parameters 3 to 5 are left out, which is allowed.
Json GoodBackup() {
    return Json::parse(R"({"kind":"qv2716e-backup","version":1,"address":2,"info":"QV2716E-V10",
        "parameters":[{"index":1,"raw":12000,"text":"1.2000"},{"index":2,"raw":600,"text":"600"}]})");
}

// Replaces one value, named by a JSON pointer, in a fresh copy of the good file. Array positions
// in the pointer count from 0: "/parameters/1/raw" is the raw value of the second entry, which is
// parameter 2.
std::string Changed(const std::string& pointer, const Json& value) {
    Json j = GoodBackup();
    j[Json::json_pointer(pointer)] = value;
    return j.dump();
}

class RestoreRefuses : public ::testing::TestWithParam<DamagedFile> {};

// Runs a restore on a spoiled file against a live sensor that would answer, so unchanged registers
// show that the refusal came from the file check. Status 2 marks the file as bad input, unlike
// status 1 for a sensor that does not answer.
TEST_P(RestoreRefuses, ADamagedFileWritingNothing) {
    const DamagedFile& c = GetParam();
    SimProcess sim;
    // Taken before the restore, so the comparison does not depend on what the sensor's default
    // values are.
    const Json before = Registers(sim, "2");
    TempDir files;
    files.write("backup.json", c.content);
    const std::string file = files.file("backup.json");
    const CliResult r = RunCli({"--port", sim.devicePath(), "restore", file});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Registers(sim, "2"), before);
}

// Each row breaks one thing, so the expected message can be tied to one check. A row that changes
// just the text, such as offset "0", leaves raw at 600, and the message need only name the
// parameter. In TextAndRawDisagree the text 600 stands against raw 601.
INSTANTIATE_TEST_SUITE_P(
    Cli, RestoreRefuses,
    ::testing::Values(
        DamagedFile{"NotJson", GoodBackup().dump().substr(0, 40), "not a JSON object"},
        DamagedFile{"Empty", "", "not a JSON object"},
        DamagedFile{"OtherKind", Changed("/kind", "other-backup"), "not a qv2716e backup"},
        DamagedFile{"OtherVersion", Changed("/version", 2), "\"version\" is not 1"},
        DamagedFile{"NoParameters", Changed("/parameters", Json::array()), "no \"parameters\""},
        DamagedFile{"TextAndRawDisagree", Changed("/parameters/1/raw", 601), "not its raw value"},
        DamagedFile{"OffsetOutOfRange", Changed("/parameters/1/text", "0"), "parameter 2"},
        DamagedFile{"ScalingOutOfRange", Changed("/parameters/0/text", "7"), "parameter 1"},
        DamagedFile{"NotANumber", Changed("/parameters/1/text", "abc"), "parameter 2"},
        DamagedFile{"IndexZero", Changed("/parameters/0/index", 0), "index 0 is not 1 to 5"},
        DamagedFile{"IndexTwice", Changed("/parameters/1/index", 1), "parameter 1 is there twice"},
        DamagedFile{"RawNegative", Changed("/parameters/1/raw", -5), "a whole \"raw\""}),
    [](const auto& info) { return info.param.name; });

// With no sensor at address 9, both parameters in the file are attempted and reported as
// unconfirmed. The summary must sort all five indices: 1 and 2 as not confirmed, 3 to 5 as not in
// the file.
TEST(Restore, SaysWhichParametersTookWhenTheSensorDoesNotAnswer) {
    SimProcess sim;
    TempDir files;
    files.write("backup.json", GoodBackup().dump());
    const std::string file = files.file("backup.json");
    const CliResult r = RunCli({"--port", sim.devicePath(), "--address", "9", "--timeout", "100",
                                "--retries", "0", "--json", "restore", file});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<Json> report = JsonLines(r.out);
    // Two parameter reports and one summary. The first failure does not end the run, or the report
    // for parameter 2 would be missing.
    ASSERT_EQ(report.size(), 3U) << r.out;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(report[i].at("confirmed"), false) << report[i].dump();
        // With no reply there is no value to show, so read_back is null rather than 0, which could
        // be a real register value.
        EXPECT_TRUE(report[i].at("read_back").is_null()) << report[i].dump();
    }
    EXPECT_EQ(report[2].at("ok"), false);
    EXPECT_EQ(report[2].at("summary").at("not_confirmed"), Json::parse("[1, 2]"));
    EXPECT_EQ(report[2].at("summary").at("not_in_file"), Json::parse("[3, 4, 5]"));
    EXPECT_NE(r.err.find("parameters 1, 2 NOT confirmed"), std::string::npos) << r.err;
}

// Both the file and the port are missing. Status 2 and an error text without the port's name show
// that the file is looked at first.
TEST(Restore, AFileThatIsNotThereIsAUsageErrorBeforeThePortIsOpened) {
    const CliResult r = RunCli({"--port", "/nonexistent/ttyUSB9", "restore", "/nonexistent.json"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.find("ttyUSB9"), std::string::npos) << r.err;
}

// The port does not exist either, so the message about --out shows that the arguments are checked
// ahead of the port.
TEST(Backup, NeedsOut) {
    const CliResult r = RunCli({"--port", "/nonexistent/ttyUSB9", "backup"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--out"), std::string::npos) << r.err;
}

// The kinds of path that are no regular file, each made by the test in a folder of its own (a
// device node of the test's own rather than /dev/null, so that a fault cannot replace the
// system's).
struct OddTarget {
    // Chooses which kind of path make() creates, and also serves as the test's suffix.
    std::string name;
    // The text expected straight after the path in the error message, hence the leading space in
    // the values.
    std::string said;
};

class BackupOutRefuses : public ::testing::TestWithParam<OddTarget> {
protected:
    // Makes the path; false (with the reason in why) when this one cannot be made here.
    bool make(const std::string& path, std::string& why) const {
        const std::string& name = GetParam().name;
        if (name == "Fifo") {
            return ::mkfifo(path.c_str(), 0600) == 0;
        }
        if (name == "Folder") {
            return ::mkdir(path.c_str(), 0700) == 0;
        }
        if (name == "DeviceNode") {
            // Making a device node normally takes root's rights. Without them the reason goes into
            // why and the test is skipped instead of failing.
            if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                why = std::string("cannot make a device node: ") + std::strerror(errno);
                return false;
            }
            return true;
        }
        // What remains is DanglingLink. The link's target is relative, so it is looked up in the
        // test's own folder, where nothing has that name.
        return ::symlink("nowhere", path.c_str()) == 0;
    }
};

// The target must be refused before any request goes out, and must afterwards be the same object.
// Status 4 stands for a backup that cannot be written, apart from 1 for a silent sensor and 2 for
// bad usage.
TEST_P(BackupOutRefuses, WhatIsNoRegularFileBeforeThePortIsOpenedAndLeavesItAlone) {
    SimProcess sim;
    TempDir files;
    const std::string target = files.file("out");
    std::string why;
    if (!make(target, why)) {
        GTEST_SKIP() << why;
    }
    struct stat before {};
    // lstat looks at the path itself. stat would follow the dangling link and fail, and so could
    // not show that the link is still there.
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);
    // With -v the requests sent would show up in the error output, marked "->"; without it the
    // check below for that mark would prove nothing.
    const CliResult r = RunCli({"--port", sim.devicePath(), "-v", "backup", "--out", target});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("cannot write the backup: " + target + GetParam().said), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("->"), std::string::npos) << "nothing may be sent: " << r.err;
    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    // An unchanged inode shows that the path was not replaced by a new file under the same name,
    // and the mode, which includes the file type, shows that it is still the same kind of object.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BackupOutRefuses,
    ::testing::Values(OddTarget{"DeviceNode", " is a character device, not a regular file"},
                      OddTarget{"Fifo", " is a FIFO, not a regular file"},
                      OddTarget{"Folder", " is a directory, not a regular file"},
                      OddTarget{"DanglingLink", " is a symbolic link to nothing"}),
    [](const auto& info) { return info.param.name; });

// Writing to a link must update the file behind it, keep the link, and leave the file's
// permissions as they were, with no helper file remaining in the folder.
TEST(Backup, WritesThroughASymbolicLinkAndKeepsTheFilesMode) {
    SimProcess sim;
    TempDir files;
    files.write("real.json", "old");
    // Sets a known, narrow mode beforehand, so that a replacement file created with wider default
    // permissions would be noticed.
    ASSERT_EQ(::chmod(files.file("real.json").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("real.json", files.file("link.json").c_str()), 0);
    const CliResult r =
        RunCli({"--port", sim.devicePath(), "backup", "--out", files.file("link.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat link {};
    ASSERT_EQ(::lstat(files.file("link.json").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link is kept, its target written";
    EXPECT_EQ(Json::parse(files.read("real.json")).at("kind"), "qv2716e-backup");
    struct stat real {};
    ASSERT_EQ(::stat(files.file("real.json").c_str(), &real), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permission bits to
    // compare with 0600.
    EXPECT_EQ(real.st_mode & 07777, 0600U);
    // The iterator leaves out "." and "..", so the two entries are real.json and link.json; a
    // leftover temporary file would make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                            std::filesystem::directory_iterator()),
              2)
        << "no temporary file is left behind";
}

// When there is no room for the new backup, the earlier one has to survive whole. This needs a
// small file system of the test's own, and is skipped with the reason where that cannot be
// mounted.
TEST(Backup, OnAFullDiskKeepsTheOldFileAndSaysWhy) {
    const SmallDisk disk(64);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why();
    }
    // The temporary stream closes at the end of this statement, so "old" is in the file before
    // fill() uses up the space.
    std::ofstream(disk.file("sensor.json")) << "old";
    disk.fill();
    SimProcess sim;
    const CliResult r =
        RunCli({"--port", sim.devicePath(), "backup", "--out", disk.file("sensor.json")});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("cannot write the backup: " + disk.file("sensor.json") +
                         ": No space left on device"),
              std::string::npos)
        << r.err;
    // Reads the whole file and compares it exactly, so a truncated file or a partly written new
    // one would fail.
    std::ifstream in(disk.file("sensor.json"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

// A file with every parameter: the sensor's defaults are 10000, 500, 0, 9600 (its baud code)
// and 3000.
Json FullBackup(const std::string& baudCode = "9600") {
    // Parameter 4 is appended below, because its value varies. Its raw and text both come from
    // baudCode, so they agree: "4800" gives raw 4800. The default 9600 equals the sensor's own
    // code, so a plain FullBackup() has no rate change to skip.
    Json j = Json::parse(R"({"kind":"qv2716e-backup","version":1,"address":2,"info":"QV2716E-V10",
        "parameters":[{"index":1,"raw":12000,"text":"1.2000"},{"index":2,"raw":600,"text":"600"},
                      {"index":3,"raw":42,"text":"42"},{"index":5,"raw":2500,"text":"2500"}]})");
    j["parameters"].push_back({{"index", 4}, {"raw", std::stoi(baudCode)}, {"text", baudCode}});
    return j;
}

// Expected raw values by register number, after and before a restore of FullBackup(). The values
// differ except for register 4, which is 9600 in both and so cannot tell a written parameter from
// an untouched one.
const std::map<int, int> kRestored{{1, 12000}, {2, 600}, {3, 42}, {4, 9600}, {5, 2500}};
const std::map<int, int> kDefaults{{1, 10000}, {2, 500}, {3, 0}, {4, 9600}, {5, 3000}};

// A restore cut short by a signal, the sensor slow enough (every reply 300 ms late) for the
// signal to come in the middle: the parameter in flight is finished, the rest left alone, and
// the end says which is which.
class RestoreStopped : public ::testing::TestWithParam<int> {};

// Waits for the first confirmed parameter, sends the signal, then checks the summary against the
// sensor's registers. At least one parameter must be confirmed and at least one left unwritten, so
// the signal has to land in the middle of the run.
TEST_P(RestoreStopped, FinishesTheParameterInFlightAndSaysWhatWasWritten) {
    SimProcess sim({"--latency", "300"});
    TempDir files;
    files.write("backup.json", FullBackup().dump());
    CliProcess restore(
        {"--port", sim.devicePath(), "--json", "restore", files.file("backup.json")});
    // Each parameter is reported as soon as it is confirmed, not at the end.
    ASSERT_TRUE(restore.waitForLines(1, std::chrono::seconds(20))) << restore.out();
    restore.signal(GetParam());
    const CliResult r = restore.finish();
    ASSERT_TRUE(r.exited) << "the signal must not kill it";
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<Json> lines = JsonLines(r.out);
    // At least one parameter report and the summary, which is the last line. The exact number
    // depends on how far the restore had come when the signal arrived.
    ASSERT_GE(lines.size(), 2U) << r.out;
    const Json& summary = lines.back().at("summary");
    EXPECT_EQ(summary.at("interrupted"), true);
    EXPECT_EQ(summary.at("not_confirmed"), Json::array()) << "no parameter is cut in half";
    ASSERT_FALSE(summary.at("not_written").empty()) << r.out;
    // With nothing unconfirmed, the two lists must share out all five parameters: two confirmed,
    // for example, means three not written.
    EXPECT_EQ(summary.at("confirmed").size() + summary.at("not_written").size(), 5U) << r.out;
    EXPECT_NE(r.err.find("interrupted by a signal"), std::string::npos) << r.err;

    const Json registers = Registers(sim, "2");
    // The indices in the summary count from 1 and the array from 0: parameter 5 is element 4 and
    // must read 2500 once restored.
    for (const Json& index : summary.at("confirmed")) {
        EXPECT_EQ(registers.at(index.get<int>() - 1), kRestored.at(index.get<int>())) << index;
    }
    // The other half of the check: a parameter reported as not written must still hold its
    // default, such as 500 for parameter 2.
    for (const Json& index : summary.at("not_written")) {
        EXPECT_EQ(registers.at(index.get<int>() - 1), kDefaults.at(index.get<int>())) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, RestoreStopped, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             // Signal numbers are turned into names so that the tests can be told
                             // apart in the results.
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

// Here the line itself disappears in mid-restore, so the registers cannot be read afterwards and
// the test rests on the report alone. Unlike a signal, this may leave the parameter in flight
// unconfirmed.
TEST(Restore, ADeviceThatGoesAwaySaysWhichParametersWereWritten) {
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--latency", "300"});
    TempDir files;
    files.write("backup.json", FullBackup().dump());
    CliProcess restore(
        {"--port", sim->devicePath(), "--json", "restore", files.file("backup.json")});
    ASSERT_TRUE(restore.waitForLines(1, std::chrono::seconds(20))) << restore.out();
    // Stopped after the first report, with the replies slowed to 300 ms, so that parameters are
    // still outstanding when the device goes.
    sim->stop();
    const CliResult r = restore.finish();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<Json> lines = JsonLines(r.out);
    ASSERT_GE(lines.size(), 3U) << r.out;
    // In this case one more line follows the summary, so the summary is second to last: with three
    // lines it is element 1.
    const Json& end = lines.at(lines.size() - 2);
    EXPECT_EQ(end.at("ok"), false);
    EXPECT_EQ(end.at("summary").at("interrupted"), true);
    // Either list may hold the unfinished parameters, depending on the moment of the loss. Both
    // being empty would claim a complete restore.
    EXPECT_FALSE(end.at("summary").at("not_written").empty() &&
                 end.at("summary").at("not_confirmed").empty())
        << r.out;
    EXPECT_NE(r.err.find("the line failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("went away"), std::string::npos) << r.err;
}

// A file with fewer parameters writes what it holds and says which it left alone.
TEST(Restore, APartialFileWritesWhatItHoldsAndNamesTheRest) {
    SimProcess sim;
    TempDir files;
    Json j = GoodBackup();
    j["parameters"] = Json::parse(R"([{"index":2,"raw":600,"text":"600"}])");
    files.write("backup.json", j.dump());
    const CliResult r = RunCli({"--port", sim.devicePath(), "restore", files.file("backup.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so any change of wording, order or line ends shows up here.
    EXPECT_EQ(r.out, "parameter 2 (offset): 600, confirmed\nrestore of " +
                         files.file("backup.json") +
                         " to address 2: parameter 2 confirmed; parameters 1, 3, 4, 5 not in the "
                         "file, left alone\n");
    // Register 2 alone moves from its default, 500 to 600; the other four must read as before.
    EXPECT_EQ(Registers(sim, "2"), Json::parse("[10000, 600, 0, 9600, 3000]"));
}

// Two restores of the same file onto one sensor. The first must skip the baud code, say how to
// include it and still succeed; the second, with --with-baud, must write it.
TEST(Restore, LeavesADifferentBaudCodeAloneUnlessAskedTo) {
    SimProcess sim;
    TempDir files;
    files.write("backup.json", FullBackup("4800").dump());
    const CliResult skipped =
        RunCli({"--port", sim.devicePath(), "--json", "restore", files.file("backup.json")});
    // A skipped baud code is not an error: the status stays 0, and the skip shows in the warning
    // and in the summary.
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("parameter 4 (baud code): 4800 not written: the sensor's baud code "
                               "is 9600"),
              std::string::npos)
        << skipped.err;
    EXPECT_NE(skipped.err.find("--with-baud"), std::string::npos) << skipped.err;
    std::vector<Json> lines = JsonLines(skipped.out);
    EXPECT_EQ(lines.back().at("summary").at("skipped"), Json::parse("[4]"));
    EXPECT_EQ(Registers(sim, "2").at(3), 9600);
    EXPECT_EQ(Registers(sim, "2").at(0), 12000) << "the other parameters are written";

    const CliResult asked = RunCli({"--port", sim.devicePath(), "--json", "restore", "--with-baud",
                                    files.file("backup.json")});
    EXPECT_EQ(asked.status, 0) << asked.err;
    lines = JsonLines(asked.out);
    EXPECT_EQ(lines.back().at("summary").at("skipped"), Json::array());
    // Element 3 is register 4. It read 9600 after the first run, so 4800 can only come from the
    // second.
    EXPECT_EQ(Registers(sim, "2").at(3), 4800);
}

// Parameter 3 goes into its register as a whole number, so 1.5 is rounded to 2, and the register
// is read back divided by 100, giving 0.02. The user must be told of this both in the result and
// as a warning.
TEST(Restore, SaysWhatARoundedTextWritesAndReadsAs) {
    SimProcess sim;
    TempDir files;
    Json j = GoodBackup();
    // raw is 2, the value the text rounds to, so the file passes the check that text and raw agree
    // and the restore goes on to write.
    j["parameters"] = Json::parse(R"([{"index":3,"raw":2,"text":"1.5"}])");
    files.write("backup.json", j.dump());
    const CliResult r = RunCli({"--port", sim.devicePath(), "restore", files.file("backup.json")});
    // The rounding is worth a warning but does not fail the restore.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("parameter 3: 1.5 (register value 2, reads as 0.02), confirmed"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("warning: parameter 3: 1.5 writes register value 2, which reads as 0.02 "
                         "(register 3 reads the register value / 100: give 150 for 1.50)"),
              std::string::npos)
        << r.err;
}

// Opening a FIFO for reading normally blocks until something opens it for writing, and here
// nothing does. The path's type must therefore be found out without such a wait, and the refusal
// must name it.
TEST(Restore, AFifoIsRefusedWithoutWaitingForAWriter) {
    TempDir files;
    ASSERT_EQ(::mkfifo(files.file("backup.json").c_str(), 0600), 0);
    const CliResult r =
        RunCli({"--port", "/nonexistent/ttyUSB9", "restore", files.file("backup.json")});
    ASSERT_TRUE(r.exited) << "it must not wait for a writer";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(files.file("backup.json") + " is a FIFO, not a regular file"),
              std::string::npos)
        << r.err;
}

} // namespace
} // namespace qv::test
