/*
 * Checks that WriteWholeFile either replaces a file's content or leaves what was there untouched
 * and gives the reason in problem. The tests judge it by what remains on disk: the content, the
 * mode bits and the names in the folder, where a stray temporary file would show. Refused kinds of
 * path run as a table, and the full-disk case is skipped when its small disk is not mounted.
 */
#include "temp_dir.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qv::files::WriteWholeFile;
using qv::files::Written;

// Masks off the file type and keeps the permission, set-ID and sticky bits. A failed stat gives 0,
// which matches no mode expected here, so a missing file fails the comparison.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every name in the folder: no temporary file may be left behind.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteWholeFile, CreatesANewFileWithTheUmasksMode) {
    const qv::test::TempDir dir;
    // The umask belongs to the whole process. With 022 a new file gets 0666 & ~022 = 0644; the old
    // mask is put back before the first ASSERT, which could leave the test early.
    const mode_t old = ::umask(022);
    const Written w = WriteWholeFile(dir.file("b.json"), "{}\n");
    ::umask(old);
    ASSERT_TRUE(w.ok) << w.problem;
    EXPECT_EQ(dir.read("b.json"), "{}\n");
    EXPECT_EQ(ModeOf(dir.file("b.json")), 0644u);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"b.json"});
}

TEST(WriteWholeFile, KeepsAnExistingFilesMode) {
    const qv::test::TempDir dir;
    dir.write("b.json", "old");
    // 0600 differs from the 0644 that a new file gets under umask 022, so a lost mode shows.
    ASSERT_EQ(::chmod(dir.file("b.json").c_str(), 0600), 0);
    const Written w = WriteWholeFile(dir.file("b.json"), "new");
    ASSERT_TRUE(w.ok) << w.problem;
    EXPECT_EQ(dir.read("b.json"), "new");
    EXPECT_EQ(ModeOf(dir.file("b.json")), 0600u);
}

TEST(WriteWholeFile, WritesThroughASymbolicLinkAndKeepsTheLink) {
    const qv::test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
    dir.write("real/b.json", "old");
    // A relative target is resolved from the link's own folder, not from the working directory.
    ASSERT_EQ(::symlink("real/b.json", dir.file("b.json").c_str()), 0);
    const Written w = WriteWholeFile(dir.file("b.json"), "new");
    ASSERT_TRUE(w.ok) << w.problem;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and S_ISLNK could not hold.
    ASSERT_EQ(::lstat(dir.file("b.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("real/b.json"), "new");
    EXPECT_EQ(Names(dir.file("real")), std::vector<std::string>{"b.json"});
}

// Each row names something that is no regular file; it must be left exactly as it was.
struct RefusedRow {
    const char* name;
    const char* said;
};

class WriteWholeFileRefuses : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(WriteWholeFileRefuses, AnythingButARegularFileAndLeavesItAlone) {
    const qv::test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
    const std::string name = GetParam().name;
    const std::string path = name == "null" ? "/dev/null" : dir.file(name);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    const Written w = WriteWholeFile(path, "{}\n");
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.problem, path + GetParam().said);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // A file swapped in by rename would have another inode, even with the same mode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // That nowhere is not listed also shows that the dangling link's target was not created.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dangling", "fifo", "folder"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WriteWholeFileRefuses,
    ::testing::Values(RefusedRow{"null", " is a character device, not a regular file"},
                      RefusedRow{"fifo", " is a FIFO, not a regular file"},
                      RefusedRow{"folder", " is a directory, not a regular file"},
                      RefusedRow{"dangling", " is a symbolic link to nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteWholeFile, RefusesAFolderThatIsNotThere) {
    const qv::test::TempDir dir;
    const Written w = WriteWholeFile(dir.file("gone/b.json"), "{}\n");
    EXPECT_FALSE(w.ok);
    // The problem names the missing folder, not the file.
    EXPECT_EQ(w.problem, dir.file("gone") + ": No such file or directory");
}

TEST(WriteWholeFile, OnAFullDiskKeepsTheOldContentAndSaysWhy) {
    const qv::test::SmallDisk disk(64);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why();
    }
    { std::ofstream(disk.file("b.json")) << "old"; }
    disk.fill();
    // The old content was written before the fill, so it has its space; these 8192 bytes find
    // none.
    const Written w = WriteWholeFile(disk.file("b.json"), std::string(8192, 'n'));
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.problem, disk.file("b.json") + ": No space left on device");
    std::ifstream in(disk.file("b.json"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_EQ(Names(disk.path()), (std::vector<std::string>{"b.json", "filler"}));
}

} // namespace
