// A publisher in a process of its own: connects to mqtt://127.0.0.1:PORT/PREFIX, publishes one
// reading for address 2, says "ready" once the broker has confirmed it, and then waits to be
// killed, so that a test can see the broker's last will.
#include "mqtt_publisher.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mqtt_publisher_probe PORT PREFIX\n");
        return 2;
    }
    qv::mqtt::MqttOptions options;
    options.url = std::string("mqtt://127.0.0.1:") + argv[1] + "/" + argv[2];
    const qv::mqtt::MqttSettingsResult resolved =
        qv::mqtt::ResolveMqttSettings(options, std::nullopt);
    if (!resolved.ok()) {
        std::fprintf(stderr, "%s\n", resolved.problem.c_str());
        return 2;
    }
    qv::mqtt::MqttPublisher publisher(resolved.settings);
    const qv::mqtt::MqttStartResult started = publisher.start();
    if (!started.ok()) {
        std::fprintf(stderr, "%s\n", started.message.c_str());
        return 3;
    }
    publisher.publishReading(2, R"({"ok":true})");
    if (!publisher.waitUntilDelivered(std::chrono::seconds(10))) {
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
