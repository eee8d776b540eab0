// backup and restore: a sensor's calibration to a file and onto another sensor, and a file that
// is damaged or for something else refused before anything is written.

#include "cli_process.h"
#include "test_pty.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using Json = nlohmann::json;

class TempFiles {
public:
    TempFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-backup-XXXXXX");
        dir_ = mkdtemp(pattern.data());
    }
    ~TempFiles() { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name)) << content;
        return path(name);
    }

private:
    std::string dir_;
};

// Holding registers 1 to 5 of the sensor at `address`, as read reports them.
Json Registers(const SimProcess& sim, const std::string& address) {
    const CliResult r = RunCli({"--port", sim.devicePath(), "--address", address, "--json", "read",
                                "--start", "1", "--count", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    Json raw = Json::array();
    const Json reading = Json::parse(r.out);
    for (const Json& reg : reading.at("registers")) {
        raw.push_back(reg.at("raw"));
    }
    return raw;
}

void WriteParam(const SimProcess& sim, const std::string& address, const std::string& index,
                const std::string& value) {
    const CliResult r =
        RunCli({"--port", sim.devicePath(), "--address", address, "write-param", index, value});
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(Backup, RestoredOntoASecondSensorGivesIdenticalRegisters) {
    SimProcess sim({"--address", "2,5", "--sensor", "2:info=QV2716E-V33"});
    WriteParam(sim, "2", "1", "1.2345");
    WriteParam(sim, "2", "2", "750");
    WriteParam(sim, "2", "3", "42");
    WriteParam(sim, "2", "5", "2500");
    const Json source = Registers(sim, "2");
    ASSERT_NE(source, Registers(sim, "5"));

    TempFiles files;
    const std::string file = files.path("sensor2.json");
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

    const CliResult r =
        RunCli({"--port", sim.devicePath(), "--address", "5", "--json", "restore", file});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const Json report = Json::parse(r.out);
    EXPECT_EQ(report.at("ok"), true);
    EXPECT_EQ(report.at("address"), 5);
    for (const Json& p : report.at("parameters")) {
        EXPECT_EQ(p.at("confirmed"), true) << p.dump();
    }
    EXPECT_EQ(Registers(sim, "5"), source);
}

TEST(Backup, NoFileWhenTheSensorDoesNotAnswer) {
    SimProcess sim;
    TempFiles files;
    const std::string file = files.path("none.json");
    const CliResult r = RunCli({"--port", sim.devicePath(), "--address", "9", "--timeout", "100",
                                "--retries", "0", "backup", "--out", file});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));
}

struct DamagedFile {
    std::string name;
    std::string content;
    std::string message;
};

Json GoodBackup() {
    return Json::parse(R"({"kind":"qv2716e-backup","version":1,"address":2,"info":"QV2716E-V10",
        "parameters":[{"index":1,"raw":12000,"text":"1.2000"},{"index":2,"raw":600,"text":"600"}]})");
}

std::string Changed(const std::string& pointer, const Json& value) {
    Json j = GoodBackup();
    j[Json::json_pointer(pointer)] = value;
    return j.dump();
}

class RestoreRefuses : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(RestoreRefuses, ADamagedFileWritingNothing) {
    const DamagedFile& c = GetParam();
    SimProcess sim;
    const Json before = Registers(sim, "2");
    TempFiles files;
    const std::string file = files.write("backup.json", c.content);
    const CliResult r = RunCli({"--port", sim.devicePath(), "restore", file});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Registers(sim, "2"), before);
}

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

TEST(Restore, SaysWhichParametersTookWhenTheSensorDoesNotAnswer) {
    SimProcess sim;
    TempFiles files;
    const std::string file = files.write("backup.json", GoodBackup().dump());
    const CliResult r = RunCli({"--port", sim.devicePath(), "--address", "9", "--timeout", "100",
                                "--retries", "0", "--json", "restore", file});
    EXPECT_EQ(r.status, 1) << r.err;
    const Json report = Json::parse(r.out);
    EXPECT_EQ(report.at("ok"), false);
    ASSERT_EQ(report.at("parameters").size(), 2U);
    for (const Json& p : report.at("parameters")) {
        EXPECT_EQ(p.at("confirmed"), false) << p.dump();
        EXPECT_TRUE(p.at("read_back").is_null()) << p.dump();
    }
}

TEST(Restore, AFileThatIsNotThereIsAUsageErrorBeforeThePortIsOpened) {
    const CliResult r = RunCli({"--port", "/nonexistent/ttyUSB9", "restore", "/nonexistent.json"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.find("ttyUSB9"), std::string::npos) << r.err;
}

TEST(Backup, NeedsOut) {
    const CliResult r = RunCli({"--port", "/nonexistent/ttyUSB9", "backup"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--out"), std::string::npos) << r.err;
}

} // namespace
} // namespace qv::test
