/*
 * Checks that OpenRegular hands out a descriptor for a regular file and refuses other kinds of
 * path, and that Describe puts the result into words. Each test works in a TempDir of its own.
 * After a successful open the caller closes fd; a refusal leaves it at -1, so there is nothing to
 * close. The refusals run as a table, one row per path and set of flags.
 */
#include "regular_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using qv::files::Opened;
using qv::files::OpenRegular;

TEST(OpenRegular, OpensANewOrExistingRegularFileBlocking) {
    const qv::test::TempDir dir;
    const Opened created = OpenRegular(dir.file("log.csv"), O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_TRUE(created.ok()) << qv::files::Describe(dir.file("log.csv"), created);
    // Later reads and writes must wait as usual, so O_NONBLOCK has to be clear. FD_CLOEXEC, read
    // with F_GETFD, keeps fd out of programs started with exec.
    EXPECT_EQ(::fcntl(created.fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(created.fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(created.fd);

    const Opened again = OpenRegular(dir.file("log.csv"), O_RDONLY);
    ASSERT_TRUE(again.ok());
    ::close(again.fd);
}

// Each row is a path that names something other than a regular file; none may block or be
// written to, and the message says what it is.
struct NotRegularRow {
    const char* name;
    int flags;
    const char* said;
};

class OpenRegularRefuses : public ::testing::TestWithParam<NotRegularRow> {};

TEST_P(OpenRegularRefuses, WhatIsNotARegularFileWithoutBlocking) {
    const qv::test::TempDir dir;
    // A plain open of a FIFO waits for the other end, which nobody opens here, so a blocking open
    // would hang the test instead of failing it.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string socketPath = dir.file("socket");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator; the zeroed address and the byte held back supply it.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string link = dir.file("link-to-fifo");
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);

    const std::string name = GetParam().name;
    // The last branch serves linkToFifo: the link must be followed and reported as the FIFO behind
    // it.
    const std::string path = name == "null"     ? "/dev/null"
                             : name == "fifo"   ? fifo
                             : name == "folder" ? folder
                             : name == "socket" ? socketPath
                                                : link;
    const Opened opened = OpenRegular(path, GetParam().flags);
    ::close(s);
    EXPECT_EQ(opened.outcome, Opened::Outcome::NotRegular);
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(qv::files::Describe(path, opened),
              path + " is " + GetParam().said + ", not a regular file");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenRegularRefuses,
    ::testing::Values(NotRegularRow{"null", O_WRONLY | O_APPEND | O_CREAT, "a character device"},
                      NotRegularRow{"fifo", O_WRONLY | O_APPEND | O_CREAT, "a FIFO"},
                      NotRegularRow{"fifo", O_RDONLY, "a FIFO"},
                      NotRegularRow{"linkToFifo", O_RDONLY, "a FIFO"},
                      NotRegularRow{"folder", O_RDONLY, "a directory"},
                      NotRegularRow{"socket", O_WRONLY | O_APPEND | O_CREAT, "a socket"}),
    [](const auto& info) {
        // GoogleTest needs unique names, and fifo has two rows: the suffix makes them fifoWrite
        // and fifoRead.
        return std::string(info.param.name) + (info.param.flags == O_RDONLY ? "Read" : "Write");
    });

TEST(OpenRegular, NamesTheSystemsReasonWhenTheOpenFails) {
    const qv::test::TempDir dir;
    const std::string path = dir.file("missing/log.csv");
    // O_CREAT makes the file but not its parent folder, hence ENOENT.
    const Opened opened = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT);
    EXPECT_EQ(opened.outcome, Opened::Outcome::Failed);
    EXPECT_EQ(opened.error, ENOENT);
    EXPECT_EQ(qv::files::Describe(path, opened), path + ": No such file or directory");
}

} // namespace
