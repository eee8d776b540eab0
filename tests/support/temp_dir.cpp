/*
 * Gives a test a directory of its own, and optionally a tmpfs of limited size mounted over one.
 * SmallDisk holds a TempDir as its mount point, and members are destroyed after the destructor's
 * body, so the file system is detached before the directory beneath is removed. A failed mount is
 * kept in why_ rather than thrown, while a failing mkdtemp or filler file throws.
 */
#include "temp_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

namespace qv::test {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and path_ is taken from it
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    // The temporary stream is flushed and closed at the end of this statement, so a later read()
    // sees the content.
    std::ofstream(file(name), std::ios::binary) << content;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SmallDisk::SmallDisk(int kilobytes) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        why_ = "cannot mount a small file system here: " + std::string(std::strerror(errno));
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        // Lazily: a test that failed may still hold a file open on it.
        ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
}

void SmallDisk::fill(const std::string& name, long leave) const {
    const int fd = ::open(file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create the filler file");
    }
    const std::string block(4096, 'x');
    // Whole blocks first, then single bytes, until the disk refuses.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Takes up whatever room is too small for another whole block.
    while (::write(fd, "x", 1) > 0) {
    }
    if (leave > 0) {
        // With a filler of 65536 bytes and `leave` 4096, the file is cut to 61440; a filler
        // shorter than `leave` throws instead of asking for a negative length.
        const off_t size = ::lseek(fd, 0, SEEK_END);
        if (size < leave || ::ftruncate(fd, size - leave) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot give space back on the small disk");
        }
    }
    ::close(fd);
}

} // namespace qv::test
