// An append-only file of rows: only regular files, a last line without its end ended first, each
// row in the file at once and whole or not at all, a deleted file noticed.

#include "append_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qv::files::Appended;
using qv::files::AppendFile;
using qv::test::TempDir;
using Outcome = Appended::Outcome;

struct OpenRow {
    const char* name;
    // Makes what the row opens in the folder and returns its path.
    std::function<std::string(const TempDir&)> make;
    Outcome outcome;
    int error;   // with OpenFailed
    mode_t kind; // with NotRegular
    bool empty;
    const char* content; // what the file holds after the open; nullptr: not a file to read
};

void PrintTo(const OpenRow& row, std::ostream* os) {
    *os << row.name;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Existing(const TempDir& dir, const std::string& content) {
    dir.write("log.csv", content);
    return dir.file("log.csv");
}

class AppendFileOpen : public ::testing::TestWithParam<OpenRow> {};

TEST_P(AppendFileOpen, OpensOnlyARegularFileAndEndsAnUnendedLastLine) {
    const TempDir dir;
    const OpenRow& row = GetParam();
    const std::string path = row.make(dir);
    AppendFile file;
    const Appended opened = file.open(path);
    EXPECT_EQ(opened.outcome, row.outcome);
    EXPECT_EQ(file.isOpen(), row.outcome == Outcome::Done);
    if (row.outcome == Outcome::OpenFailed) {
        EXPECT_EQ(opened.error, row.error);
    }
    if (row.outcome == Outcome::NotRegular) {
        EXPECT_EQ(opened.kind, row.kind);
    }
    if (row.outcome == Outcome::Done) {
        EXPECT_EQ(file.empty(), row.empty);
        EXPECT_TRUE(file.close().ok());
    }
    if (row.content != nullptr) {
        EXPECT_EQ(dir.read("log.csv"), row.content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AppendFileOpen,
    ::testing::Values(
        OpenRow{"NewFile", [](const TempDir& d) { return d.file("log.csv"); }, Outcome::Done, 0, 0,
                true, ""},
        OpenRow{"EmptyFile", [](const TempDir& d) { return Existing(d, ""); }, Outcome::Done, 0, 0,
                true, ""},
        OpenRow{"EndedByCrLf", [](const TempDir& d) { return Existing(d, "h\r\nr1\r\n"); },
                Outcome::Done, 0, 0, false, "h\r\nr1\r\n"},
        OpenRow{"EndedByLf", [](const TempDir& d) { return Existing(d, "h\nr1\n"); }, Outcome::Done,
                0, 0, false, "h\nr1\n"},
        OpenRow{"CutOff", [](const TempDir& d) { return Existing(d, "h\r\nr1,0"); }, Outcome::Done,
                0, 0, false, "h\r\nr1,0\r\n"},
        OpenRow{"CutOffAfterItsCr", [](const TempDir& d) { return Existing(d, "h\r\nr1\r"); },
                Outcome::Done, 0, 0, false, "h\r\nr1\r\n"},
        OpenRow{"SymbolicLinkToAFile",
                [](const TempDir& d) {
                    d.write("log.csv", "h");
                    std::filesystem::create_symlink(d.file("log.csv"), d.file("link"));
                    return d.file("link");
                },
                Outcome::Done, 0, 0, false, "h\r\n"},
        OpenRow{"Fifo",
                [](const TempDir& d) {
                    ::mkfifo(d.file("log.csv").c_str(), 0600);
                    return d.file("log.csv");
                },
                Outcome::NotRegular, 0, S_IFIFO, false, nullptr},
        OpenRow{"Folder", [](const TempDir& d) { return d.path(); }, Outcome::NotRegular, 0,
                S_IFDIR, false, nullptr},
        OpenRow{"CharacterDevice", [](const TempDir&) { return std::string("/dev/null"); },
                Outcome::NotRegular, 0, S_IFCHR, false, nullptr},
        OpenRow{"MissingFolder", [](const TempDir& d) { return d.file("no/such/log.csv"); },
                Outcome::OpenFailed, ENOENT, 0, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppendFile, EachRowIsInTheFileAtOnceAfterWhatWasThere) {
    const TempDir dir;
    dir.write("log.csv", "h\r\n");
    AppendFile file;
    ASSERT_TRUE(file.open(dir.file("log.csv")).ok());
    EXPECT_FALSE(file.empty());
    ASSERT_TRUE(file.append("r1\r\n").ok());
    EXPECT_EQ(dir.read("log.csv"), "h\r\nr1\r\n");
    ASSERT_TRUE(file.append("r2\r\n").ok());
    EXPECT_EQ(dir.read("log.csv"), "h\r\nr1\r\nr2\r\n");
    EXPECT_TRUE(file.close().ok());
    EXPECT_FALSE(file.isOpen());
}

TEST(AppendFile, ANewFileIsEmptyUntilItsFirstRow) {
    const TempDir dir;
    AppendFile file;
    ASSERT_TRUE(file.open(dir.file("log.csv")).ok());
    EXPECT_TRUE(file.empty());
    ASSERT_TRUE(file.append("header\r\n").ok());
    EXPECT_FALSE(file.empty());
}

TEST(AppendFile, NothingIsWrittenOrClosedWithoutAnOpenFile) {
    const TempDir dir;
    AppendFile file;
    EXPECT_EQ(file.append("r1\r\n").outcome, Outcome::NotOpen);
    EXPECT_EQ(file.close().outcome, Outcome::NotOpen);
    // A refused open leaves none open either.
    EXPECT_EQ(file.open(dir.path()).outcome, Outcome::NotRegular);
    EXPECT_EQ(file.append("r1\r\n").outcome, Outcome::NotOpen);
    ASSERT_TRUE(file.open(dir.file("log.csv")).ok());
    ASSERT_TRUE(file.close().ok());
    EXPECT_EQ(file.close().outcome, Outcome::NotOpen);
}

TEST(AppendFile, AFileWhoseFolderWasDeletedIsNoticedAtTheNextRow) {
    const TempDir dir;
    const std::string folder = dir.file("site");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    AppendFile file;
    ASSERT_TRUE(file.open(folder + "/log.csv").ok());
    ASSERT_TRUE(file.append("r1\r\n").ok());
    std::filesystem::remove_all(folder);
    EXPECT_EQ(file.append("r2\r\n").outcome, Outcome::Unlinked);
    EXPECT_EQ(file.append("r3\r\n").outcome, Outcome::Unlinked);
}

TEST(AppendFile, ARowThatDoesNotFitIsTakenBackWhole) {
    const qv::test::SmallDisk disk(64);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why();
    }
    const std::string path = disk.file("log.csv");
    AppendFile file;
    ASSERT_TRUE(file.open(path).ok());
    ASSERT_TRUE(file.append("header\r\n").ok());
    disk.fill();
    // The rows go into what is left of the file's last block (a few KiB) until one does not
    // fit: part of it would go in, the rest be refused.
    const std::string row = std::string(97, 'r') + "\r\n";
    std::string expected = "header\r\n";
    Appended appended;
    for (int i = 0; i < 200; ++i) {
        appended = file.append(row);
        if (!appended.ok()) {
            break;
        }
        expected += row;
    }
    EXPECT_EQ(appended.outcome, Outcome::WriteFailed);
    EXPECT_EQ(appended.error, ENOSPC);
    EXPECT_GT(expected.size(), 8u + row.size()) << "the disk took not one row";
    EXPECT_EQ(ReadAll(path), expected);
    // Refused again, and the file still ends with its last whole row.
    EXPECT_EQ(file.append(row).outcome, Outcome::WriteFailed);
    EXPECT_EQ(ReadAll(path), expected);
    // Room made: the file open all along takes the row.
    ASSERT_EQ(::unlink(disk.file("filler").c_str()), 0);
    ASSERT_TRUE(file.append(row).ok());
    EXPECT_EQ(ReadAll(path), expected + row);
}

// A log file that may be written but not read (mode 0222): its rows are written all the same,
// by a user other than root, whom no mode stops from reading.
TEST(AppendFile, AFileThatCannotBeReadIsWrittenAllTheSame) {
    const TempDir dir;
    dir.write("log.csv", "h\r\n");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(dir.file("log.csv").c_str(), 0222), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(2);
        }
        AppendFile file;
        const bool written =
            file.open(dir.file("log.csv")).ok() && file.append("r1\r\n").ok() && file.close().ok();
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "cannot become the user nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(::chmod(dir.file("log.csv").c_str(), 0644), 0);
    EXPECT_EQ(dir.read("log.csv"), "h\r\nr1\r\n");
}

} // namespace
