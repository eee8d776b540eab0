// The packaged service unit's own command line, run as the service manager would build it: the
// unit's Environment= defaults, then a watch.env of the test's, then ExecStart expanded by the
// service manager's rules, run with the build's qv2716e-cli against the simulator on a
// pseudo-terminal and a real mosquitto on loopback. Each site's choice lives in watch.env alone.

#include "cli_process.h"
#include "mqtt_listener.h"
#include "temp_dir.h"
#include "test_broker.h"
#include "test_certificates.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;
constexpr std::string_view kInstalledCli = "/usr/bin/qv2716e-cli";
constexpr std::string_view kInstalledEnvironmentFile = "/etc/qv2716e/watch.env";

std::vector<std::string> SplitAtSpace(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The [Service] section's settings, continuation lines joined, each key with every value given.
std::multimap<std::string, std::string> ServiceSettings(const std::string& path) {
    std::ifstream in(path);
    std::multimap<std::string, std::string> settings;
    std::string section;
    std::string pending;
    for (std::string line; std::getline(in, line);) {
        if (pending.empty() && (line.empty() || line[0] == '#' || line[0] == ';')) {
            continue;
        }
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            pending += line + " ";
            continue;
        }
        line = pending + line;
        pending.clear();
        if (line.front() == '[') {
            section = line;
            continue;
        }
        const auto equals = line.find('=');
        if (section == "[Service]" && equals != std::string::npos) {
            settings.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return settings;
}

std::string Only(const std::multimap<std::string, std::string>& settings, const std::string& key) {
    EXPECT_EQ(settings.count(key), 1U) << key;
    const auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
}

// KEY=VALUE lines, as watch.env is written; later ones win.
void ReadAssignments(const std::vector<std::string>& lines,
                     std::map<std::string, std::string>& environment) {
    for (const std::string& line : lines) {
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) {
            continue;
        }
        environment[line.substr(0, equals)] = line.substr(equals + 1);
    }
}

// The service manager's expansion of one ExecStart word: %i is the instance; a word that is
// $NAME alone becomes the variable's words, none when it is empty or unset; ${NAME} is replaced
// in place, unsplit.
void ExpandWord(std::string word, const std::string& instance,
                const std::map<std::string, std::string>& environment,
                std::vector<std::string>& argv) {
    ASSERT_EQ(word.find_first_of("\"'"), std::string::npos) << "quoting is not expanded here";
    for (auto at = word.find('%'); at != std::string::npos; at = word.find('%', at + 1)) {
        ASSERT_EQ(word.compare(at, 2, "%i"), 0) << "only %i is expanded here: " << word;
        word.replace(at, 2, instance);
        at += instance.size() - 1;
    }
    auto value = [&](const std::string& name) {
        const auto it = environment.find(name);
        return it == environment.end() ? std::string() : it->second;
    };
    if (word.size() > 1 && word[0] == '$' && word[1] != '{') {
        for (const std::string& part : SplitAtSpace(value(word.substr(1)))) {
            argv.push_back(part);
        }
        return;
    }
    for (auto at = word.find("${"); at != std::string::npos; at = word.find("${")) {
        const auto end = word.find('}', at);
        ASSERT_NE(end, std::string::npos) << word;
        word.replace(at, end + 1 - at, value(word.substr(at + 2, end - at - 2)));
    }
    argv.push_back(word);
}

// The unit as the service manager runs it for the instance, with watch.env in place of the
// installed one.
struct ServiceRun {
    std::vector<std::string> argv;
    std::map<std::string, std::string> environment;
    std::vector<int> restartPrevented;
};

ServiceRun BuildRun(const std::string& instance, const std::vector<std::string>& watchEnv) {
    const auto settings = ServiceSettings(QV_SERVICE_UNIT_PATH);
    ServiceRun run;
    for (auto [it, end] = settings.equal_range("Environment"); it != end; ++it) {
        ReadAssignments(SplitAtSpace(it->second), run.environment);
    }
    // The file's settings override Environment=, whatever their order in the unit.
    EXPECT_EQ(Only(settings, "EnvironmentFile"), kInstalledEnvironmentFile);
    ReadAssignments(watchEnv, run.environment);
    for (const std::string& word : SplitAtSpace(Only(settings, "ExecStart"))) {
        ExpandWord(word, instance, run.environment, run.argv);
    }
    for (const std::string& status : SplitAtSpace(Only(settings, "RestartPreventExitStatus"))) {
        run.restartPrevented.push_back(std::stoi(status));
    }
    EXPECT_EQ(Only(settings, "Restart"), "on-failure");
    return run;
}

// The service's environment for the child (qv2716e-cli reads QV2716E_MQTT_PASSWORD), taken away
// again when the run has started.
class ServiceEnvironment {
public:
    explicit ServiceEnvironment(const std::map<std::string, std::string>& environment)
        : environment_(environment) {
        for (const auto& [name, value] : environment_) {
            EXPECT_EQ(setenv(name.c_str(), value.c_str(), 1), 0) << name;
        }
    }
    ~ServiceEnvironment() {
        for (const auto& [name, value] : environment_) {
            unsetenv(name.c_str());
        }
    }
    ServiceEnvironment(const ServiceEnvironment&) = delete;
    ServiceEnvironment& operator=(const ServiceEnvironment&) = delete;

private:
    std::map<std::string, std::string> environment_;
};

// One site's watch.env: @PORT@ is the broker's port, @DIR@ the directory that holds the password
// file ("open sesame"), @CA@ the certificate authority of a TLS broker.
struct Site {
    std::string name;
    bool login = false; // the broker takes user "edge" only, else anonymous ones only
    bool tls = false;
    std::vector<std::string> watchEnv;
    std::optional<int> status; // set: the watch ends by itself, with this exit status
    int address = 2;           // the simulated sensor's, whose readings must arrive
    bool retried = false;      // an end the unit tries again (not a mistake of watch.env)
};

class ServiceUnit : public ::testing::TestWithParam<Site> {
protected:
    void SetUp() override {
        const Site& site = GetParam();
        if (site.tls) {
            certificates_ = std::make_unique<TestCertificates>();
            if (!certificates_->made()) {
                GTEST_SKIP() << "openssl could not make the test's certificates";
            }
        }
        TestBroker::Options options;
        if (site.login) {
            options.login = std::pair<std::string, std::string>{"edge", "open sesame"};
        }
        if (site.tls) {
            options.tls = &certificates_->files();
        }
        broker_ = std::make_unique<TestBroker>(options);
        ASSERT_TRUE(broker_->start()) << broker_->log();
        dir_.write("mqtt-password", "open sesame\n");
    }

    std::vector<std::string> watchEnv() const {
        std::vector<std::string> lines;
        for (std::string line : GetParam().watchEnv) {
            for (const auto& [mark, value] :
                 {std::pair<std::string, std::string>{"@PORT@", std::to_string(broker_->port())},
                  {"@DIR@", dir_.path()},
                  {"@CA@", certificates_ ? certificates_->files().caCert : ""}}) {
                for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark)) {
                    line.replace(at, mark.size(), value);
                }
            }
            lines.push_back(line);
        }
        return lines;
    }

    MqttListener::Options monitor() const {
        MqttListener::Options options;
        options.port = broker_->port();
        options.filter = "wind/#";
        if (GetParam().login) {
            options.user = "edge";
            options.password = "open sesame";
        }
        if (GetParam().tls) {
            options.caFile = certificates_->files().caCert;
        }
        return options;
    }

    std::unique_ptr<TestCertificates> certificates_; // made for a TLS broker only
    std::unique_ptr<TestBroker> broker_;
    TempDir dir_;
};

// The instance of a device under /dev, as systemctl names it: qv2716e-watch@pts-3 for /dev/pts/3
// would be its escaped form; %i is given here as the path below /dev that /dev/%i makes again.
std::string InstanceOf(const std::string& device) {
    EXPECT_EQ(device.rfind("/dev/", 0), 0U) << device;
    return device.substr(5);
}

TEST_P(ServiceUnit, RunsAsWatchEnvSays) {
    const Site& site = GetParam();
    MqttListener listener(monitor());
    ASSERT_TRUE(listener.waitSubscribed());
    SimProcess sim({"--address", std::to_string(site.address)});
    const ServiceRun run = BuildRun(InstanceOf(sim.devicePath()), watchEnv());
    ASSERT_FALSE(run.argv.empty());
    ASSERT_EQ(run.argv.front(), kInstalledCli);
    std::optional<CliProcess> cli;
    {
        const ServiceEnvironment environment(run.environment);
        cli.emplace(std::vector<std::string>(run.argv.begin() + 1, run.argv.end()));
    }
    if (!site.status) {
        // A good reading of the sensor's address, published under the URL's prefix.
        const std::string topic = "wind/" + std::to_string(site.address) + "/state";
        EXPECT_TRUE(listener.waitFor(
            [&topic](const std::vector<ReceivedMessage>& all) {
                return std::any_of(all.begin(), all.end(), [&topic](const ReceivedMessage& m) {
                    return m.topic == topic && m.payload.find("\"ok\":true") != std::string::npos;
                });
            },
            kBound));
        // The unit's KillSignal: with --clean-stop a stop is a clean end, not a failure.
        cli->signal(SIGTERM);
        const CliResult r = cli->finish(kBound);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        return;
    }
    const CliResult r = cli->finish(kBound);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, *site.status) << r.err;
    // Restart=on-failure would start it again every 10 s: a mistake's status must stop that, and
    // a broker that is down must not.
    const bool prevented = std::find(run.restartPrevented.begin(), run.restartPrevented.end(),
                                     r.status) != run.restartPrevented.end();
    EXPECT_EQ(prevented, !site.retried)
        << "exit status " << r.status << (prevented ? " is not" : " is") << " restarted: " << r.err;
    EXPECT_EQ(r.err.find(sim.devicePath()), std::string::npos) << "the port was touched: " << r.err;
}

const std::string kUrl = "QV2716E_MQTT_URL=mqtt://127.0.0.1:@PORT@/wind";
const std::string kUserUrl = "QV2716E_MQTT_URL=mqtt://edge@127.0.0.1:@PORT@/wind";
const std::string kPasswordFile = "--mqtt-password-file=@DIR@/mqtt-password";

INSTANTIATE_TEST_SUITE_P(
    Package, ServiceUnit,
    ::testing::Values(
        Site{"AnonymousBroker", false, false, {kUrl}, std::nullopt},
        Site{"AddressesFromWatchEnv",
             false,
             false,
             {kUrl, "QV2716E_ADDRESSES=5", "QV2716E_INTERVAL=200"},
             std::nullopt,
             5},
        Site{"UserOverTls",
             true,
             true,
             {"QV2716E_MQTT_URL=mqtts://edge@127.0.0.1:@PORT@/wind",
              "QV2716E_MQTT_OPTIONS=" + kPasswordFile + " --mqtt-cafile=@CA@"},
             std::nullopt},
        Site{"UserOverPlainMqttAllowed",
             true,
             false,
             {kUserUrl, "QV2716E_MQTT_OPTIONS=" + kPasswordFile + " --mqtt-insecure"},
             std::nullopt},
        Site{"PasswordWithoutUser",
             false,
             false,
             {kUrl, "QV2716E_MQTT_OPTIONS=" + kPasswordFile},
             5},
        Site{"PasswordOverPlainMqttNotAllowed",
             true,
             false,
             {kUserUrl, "QV2716E_MQTT_OPTIONS=" + kPasswordFile},
             5},
        Site{"UserWithoutPassword", true, false, {kUserUrl}, 5},
        Site{"MisspeltOption",
             false,
             false,
             {kUrl, "QV2716E_MQTT_OPTIONS=--mqtt-pasword-file=@DIR@/mqtt-password"},
             2},
        Site{"NoUrl", false, false, {}, 5},
        // Nothing listens on port 1: a broker that is down now is tried again.
        Site{"BrokerDown", false, false, {"QV2716E_MQTT_URL=mqtt://127.0.0.1:1/wind"}, 6, 2, true}),
    [](const ::testing::TestParamInfo<Site>& info) { return info.param.name; });

// The unit as the service manager reads it: no setting it would ignore or refuse.
TEST(ServiceUnitFile, PassesTheServiceManagersCheck) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed: the unit's syntax is not checked";
    }
    const TempDir dir;
    std::ifstream in(QV_SERVICE_UNIT_PATH);
    std::stringstream unit;
    unit << in.rdbuf();
    // The installed program is not here: the unit names the build's, which verify checks exists.
    std::string text = unit.str();
    const auto at = text.find(kInstalledCli);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, kInstalledCli.size(), CliPath());
    dir.write("qv2716e-watch@ttyUSB0.service", text);
    const std::string command =
        "systemd-analyze verify --man=no " + dir.file("qv2716e-watch@ttyUSB0.service") + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    std::array<char, 512> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        said.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    // verify ends with 0 after a setting it could not parse and ignored; it says so.
    EXPECT_EQ(said, "");
}

} // namespace
} // namespace qv::test
