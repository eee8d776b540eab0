// qv-delay-relay: a TCP relay on loopback that holds every chunk for a network's one-way latency
// (delay_relay.h), for the scripts and benchmarks that put a cellular link or a VPN between a
// client and the simulator or ser2net. It listens on 127.0.0.1 at a port of the system's
// choosing, prints "127.0.0.1:PORT" as its first line and relays until SIGINT or SIGTERM.
//
//   qv-delay-relay --to HOST:PORT --one-way-ms N [--jitter F] [--seed S]

#include "delay_relay.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: qv-delay-relay --to HOST:PORT --one-way-ms N [--jitter F] [--seed S]\n"
    "  --to HOST:PORT   where to relay to: 127.x.y.z, localhost or [::1] (loopback only)\n"
    "  --one-way-ms N   how long each chunk is held in each direction, in milliseconds\n"
    "  --jitter F       each hold drawn in N * (1 - F) .. N * (1 + F), F from 0 to 1 (0)\n"
    "  --seed S         seeds the draws (1)\n";

[[noreturn]] void Refuse(const std::string& why) {
    std::fprintf(stderr, "qv-delay-relay: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

// The whole of `text` as a number, or a refusal naming the option.
double Number(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !(value == value)) {
        Refuse(option + " takes a number, not \"" + text + "\"");
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> to;
    std::optional<double> oneWayMs;
    double jitter = 0;
    double seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option != "--to" && option != "--one-way-ms" && option != "--jitter" &&
            option != "--seed") {
            Refuse("unknown option \"" + option + "\"");
        }
        if (i + 1 >= argc) {
            Refuse(option + " needs a value");
        }
        const std::string value = argv[++i];
        if (option == "--to") {
            to = value;
        } else if (option == "--one-way-ms") {
            oneWayMs = Number(option, value);
            if (*oneWayMs < 0 || *oneWayMs > 60'000) {
                Refuse("--one-way-ms out of 0 to 60000");
            }
        } else if (option == "--jitter") {
            jitter = Number(option, value);
        } else {
            seed = Number(option, value);
            if (seed < 0 || seed > 4294967295.0 ||
                seed != static_cast<double>(static_cast<std::uint64_t>(seed))) {
                Refuse("--seed takes a whole number from 0 to 4294967295");
            }
        }
    }
    if (!to) {
        Refuse("--to is needed");
    }
    if (!oneWayMs) {
        Refuse("--one-way-ms is needed");
    }

    // The signals are taken by sigwait below, never by a handler: blocked before the relay's
    // thread starts, so that it inherits the mask and the main thread alone answers them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) {
        std::fputs("qv-delay-relay: cannot block SIGINT and SIGTERM\n", stderr);
        return 1;
    }

    qv::test::DelayRelay::Profile profile;
    profile.oneWay = std::chrono::microseconds(static_cast<std::int64_t>(*oneWayMs * 1000));
    profile.jitter = jitter;
    profile.seed = static_cast<std::uint32_t>(seed);
    std::optional<qv::test::DelayRelay> relay;
    try {
        relay.emplace(*to, profile);
    } catch (const std::invalid_argument& refused) {
        Refuse(refused.what());
    } catch (const std::exception& failed) {
        std::fprintf(stderr, "qv-delay-relay: %s\n", failed.what());
        return 1;
    }
    if (std::printf("%s\n", relay->hostPort().c_str()) < 0 || std::fflush(stdout) != 0) {
        return 1; // whoever started it is gone
    }

    int signal = 0;
    (void)sigwait(&stop, &signal); // fails only for a set it cannot take, never this one
    return 0;
}
