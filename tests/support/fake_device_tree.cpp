/*
 * Lays out the tree with directories, small files and symbolic links under the temporary root.
 * Each tty gets its class directory first, then its node in dev; a built-in port adds a type file
 * to that. The filesystem calls throw by themselves, while written files are checked afterwards.
 */
#include "fake_device_tree.h"

#include <filesystem>
#include <stdexcept>

namespace qv::test {
namespace {

void MakeDirs(const std::string& path) {
    std::filesystem::create_directories(path); // throws, naming the path, when it cannot
}

void MakeLink(const std::string& target, const std::string& link) {
    std::filesystem::create_symlink(target, link);
}

} // namespace

void FakeDeviceTree::builtIn(int n, const std::string& type) const {
    const std::string name = "ttyS" + std::to_string(n);
    tty(name);
    dir_.write("sys/class/tty/" + name + "/type", type);
    if (dir_.read("sys/class/tty/" + name + "/type") != type) {
        throw std::runtime_error("cannot write the type of " + name);
    }
}

void FakeDeviceTree::tty(const std::string& name) const {
    ttyDir(name);
    dir_.write("dev/" + name, "");
    if (!std::filesystem::is_regular_file(path("dev/" + name))) {
        throw std::runtime_error("cannot make dev/" + name);
    }
}

void FakeDeviceTree::ttyOn(const std::string& name, const std::string& device) const {
    ttyDir(name);
    // The link must not exist yet: a second call with the same name throws.
    MakeLink(device, path("dev/" + name));
}

void FakeDeviceTree::byId(const std::string& name, const std::string& target) const {
    MakeDirs(path("dev/serial/by-id"));
    // Two steps up from dev/serial/by-id is dev, so the target "ttyUSB0" leads to dev/ttyUSB0.
    MakeLink("../../" + target, path("dev/serial/by-id/" + name));
}

void FakeDeviceTree::ttyDir(const std::string& name) const {
    MakeDirs(path("sys/class/tty/" + name));
    MakeDirs(path("dev"));
}

} // namespace qv::test
