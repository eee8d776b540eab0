#pragma once

#include <string>

namespace qv::test {

// A directory of its own under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    // The whole content of a file, empty when it cannot be read.
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

// A file system of `kilobytes` mounted on a directory of its own (a tmpfs), for the tests of a
// full disk: writes past its size fail with ENOSPC, as on a real disk. Mounting needs root's
// rights; where it cannot be had, mounted() is false and why() says so, for GTEST_SKIP.
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // Fills the disk with a file of its own until no byte more fits, then gives `leave` bytes
    // back (the file system counts whole pages: give back a multiple of 4096).
    void fill(const std::string& name = "filler", long leave = 0) const;

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace qv::test
