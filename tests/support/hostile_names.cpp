// HostileNames of hostile_server.h: names resolved through private files in a child's own mount
// namespace.

#include "hostile_server.h"

#include <sstream>
#include <unistd.h>

namespace qv::test {
namespace {

// The look-ups and the trial run of unshare take a moment; a sanitizer-free tool, generous.
constexpr std::chrono::milliseconds kHelperBound{10000};

} // namespace

std::vector<std::string> HostileNames::BlackholeAddresses() {
    return {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
}

HostileNames::HostileNames() {
    const auto pid = static_cast<unsigned>(::getpid());
    nameServer_ =
        "127.53." + std::to_string(pid / 254 % 254 + 1) + "." + std::to_string(pid % 254 + 1);
    std::string hosts = "127.0.0.1 localhost\n";
    for (const std::string& address : BlackholeAddresses()) {
        hosts += address + " " + kBlackholed + "\n";
    }
    hosts += std::string(kBlackholedServer) + " " + kBlackholed + "\n";
    dir_.write("hosts", hosts);
    dir_.write("resolv.conf", "nameserver " + nameServer_ + "\n");
    dir_.write("nsswitch.conf", "hosts: files dns\n");
    if (::geteuid() != 0) {
        why_ = "the test does not run as root, so it cannot bind-mount a private /etc/hosts and "
               "/etc/resolv.conf for its child";
        return;
    }
    WatchedChild trial(wrap({"true"}));
    const WatchedEnd end = trial.finish(kHelperBound);
    if (!end.ended || !end.exited || end.status != 0) {
        why_ = "a child cannot have a mount namespace of its own here (unshare --mount and "
               "mount --bind failed: " +
               end.err + ")";
        return;
    }
    usable_ = true;
}

std::vector<std::string> HostileNames::wrap(const std::vector<std::string>& argv) const {
    // The mounts are private to the new namespace (unshare's default propagation), so the
    // system's own files are never covered outside the child.
    const std::string script =
        "mount --bind '" + dir_.file("hosts") + "' /etc/hosts && " + "mount --bind '" +
        dir_.file("resolv.conf") + "' /etc/resolv.conf && " + "mount --bind '" +
        dir_.file("nsswitch.conf") + "' /etc/nsswitch.conf && " + "exec \"$0\" \"$@\"";
    std::vector<std::string> wrapped = {"unshare", "--mount", "--propagation", "private", "--",
                                        "/bin/sh", "-c",      script};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

std::vector<std::string> HostileNames::resolve(const std::string& name) const {
    WatchedChild getent(wrap({"getent", "ahosts", name}));
    const WatchedEnd end = getent.finish(kHelperBound);
    std::vector<std::string> addresses;
    std::istringstream lines(end.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address;
        std::string kind;
        if (fields >> address >> kind && kind == "STREAM") {
            addresses.push_back(address);
        }
    }
    return addresses;
}

} // namespace qv::test
