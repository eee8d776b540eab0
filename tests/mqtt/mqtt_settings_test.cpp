/*
 * Checks how ResolveMqttSettings turns command options and an optional password from the
 * environment into settings or a status with a problem text. No broker is contacted; the password
 * and TLS tables vary the URL, files and flags, with one expected status for each row.
 * SettingsFiles supplies the real files the rows name, since resolving reads them from disk.
 * Single tests cover what does not fit a table: special files, file permissions, the queue bound
 * and the discovery prefix.
 */
#include "mqtt_settings.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qv::mqtt {
namespace {

// Files every row may name, by these names.
class SettingsFiles {
public:
    // The password files differ only in their line ends and number of lines, to show what is
    // stripped and what is refused. They get mode 0600 so that the warning about files others can
    // read stays out of the rows.
    SettingsFiles() {
        dir_.write("pw", "s3cret\n");
        dir_.write("pw-crlf", "s3cret\r\n");
        dir_.write("pw-bare", "s3cret");
        dir_.write("empty", "");
        dir_.write("two-lines", "s3cret\nother\n");
        dir_.write("ca.pem", "certificate");
        dir_.write("client.pem", "certificate");
        dir_.write("client.key", "key");
        for (const char* name : {"pw", "pw-crlf", "pw-bare", "empty", "two-lines"}) {
            ::chmod(dir_.file(name).c_str(), 0600);
        }
    }
    // An empty name stays empty and leaves the option unset; joined to the directory it would name
    // the directory itself. A name not written above, such as no-such-file, gives a path where
    // nothing exists.
    std::string operator()(const std::string& name) const {
        return name.empty() ? name : dir_.file(name);
    }
    const test::TempDir& dir() const { return dir_; }

private:
    test::TempDir dir_;
};

// A null environment and an empty one are different cases: the first means no password, the second
// is a bad one. The password field is compared only when the result is Ok, so the failing rows
// leave it null.
struct Row {
    const char* name;
    const char* url;
    const char* passwordFile; // a name from SettingsFiles, or empty
    const char* environment;  // nullptr: the variable is not set
    bool insecure;
    MqttSettingsStatus status;
    const char* password; // the password resolved, when Ok; nullptr: none
};

class MqttSettingsPassword : public testing::TestWithParam<Row> {
protected:
    // One set of files serves all rows; the tests only read them.
    static inline SettingsFiles files_;
};

TEST_P(MqttSettingsPassword, Resolves) {
    const Row& row = GetParam();
    MqttOptions options;
    options.url = row.url;
    options.passwordFile = files_(row.passwordFile);
    options.insecure = row.insecure;
    // A std::string must not be built from a null pointer, so the unset case is mapped to nullopt
    // here, while an empty string stays a value that is set.
    const std::optional<std::string> environment =
        row.environment ? std::optional<std::string>(row.environment) : std::nullopt;
    const MqttSettingsResult result = ResolveMqttSettings(options, environment);
    EXPECT_EQ(result.status, row.status) << result.problem;
    // Holds for failing rows too, among them BadUrl, where the password stands in the URL itself.
    EXPECT_EQ(result.problem.find("s3cret"), std::string::npos) << "the password is never shown";
    if (result.ok()) {
        EXPECT_TRUE(result.problem.empty());
        if (row.password == nullptr) {
            EXPECT_FALSE(result.settings.password.has_value());
        } else {
            EXPECT_EQ(result.settings.password, std::optional<std::string>(row.password));
        }
    } else {
        // A refusal must come with a text for the user, just as a success must come without one.
        EXPECT_FALSE(result.problem.empty());
    }
}

// A file goes before the environment. Without a user, a password file is an error, while a
// password in the environment is ignored. The refusals over plain mqtt use the same inputs as rows
// that pass over mqtts, so the scheme alone decides. BadUrl sets the insecure flag, so its refusal
// cannot come from the password being sent in clear.
INSTANTIATE_TEST_SUITE_P(
    Rows, MqttSettingsPassword,
    testing::Values(
        Row{"FileOverTls", "mqtts://u@h/w", "pw", nullptr, false, MqttSettingsStatus::Ok, "s3cret"},
        Row{"FileWithCrLf", "mqtts://u@h/w", "pw-crlf", nullptr, false, MqttSettingsStatus::Ok,
            "s3cret"},
        Row{"FileWithoutLineEnd", "mqtts://u@h/w", "pw-bare", nullptr, false,
            MqttSettingsStatus::Ok, "s3cret"},
        Row{"Environment", "mqtts://u@h/w", "", "s3cret", false, MqttSettingsStatus::Ok, "s3cret"},
        Row{"FileBeforeEnvironment", "mqtts://u@h/w", "pw", "other", false, MqttSettingsStatus::Ok,
            "s3cret"},
        Row{"EnvironmentWithoutUserUnused", "mqtts://h/w", "", "s3cret", false,
            MqttSettingsStatus::Ok, nullptr},
        Row{"UserWithoutPassword", "mqtt://u@h/w", "", nullptr, false, MqttSettingsStatus::Ok,
            nullptr},
        Row{"PlainTextRefused", "mqtt://u@h/w", "pw", nullptr, false,
            MqttSettingsStatus::PasswordInClear, nullptr},
        Row{"PlainTextFromEnvironmentRefused", "mqtt://u@h/w", "", "s3cret", false,
            MqttSettingsStatus::PasswordInClear, nullptr},
        Row{"PlainTextWhenInsecure", "mqtt://u@h/w", "pw", nullptr, true, MqttSettingsStatus::Ok,
            "s3cret"},
        Row{"FileWithoutUser", "mqtts://h/w", "pw", nullptr, false,
            MqttSettingsStatus::PasswordWithoutUser, nullptr},
        Row{"MissingFile", "mqtts://u@h/w", "no-such-file", nullptr, false,
            MqttSettingsStatus::PasswordFileUnreadable, nullptr},
        Row{"EmptyFile", "mqtts://u@h/w", "empty", nullptr, false, MqttSettingsStatus::BadPassword,
            nullptr},
        Row{"EmptyEnvironment", "mqtts://u@h/w", "", "", false, MqttSettingsStatus::BadPassword,
            nullptr},
        Row{"TwoLines", "mqtts://u@h/w", "two-lines", nullptr, false,
            MqttSettingsStatus::BadPassword, nullptr},
        Row{"BadUrl", "mqtt://u:s3cret@h/w", "", nullptr, true, MqttSettingsStatus::BadUrl,
            nullptr}),
    [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// The path exists, so a check for existence alone would let it through.
TEST(MqttSettings, DirectoryIsNoPasswordFile) {
    const test::TempDir dir;
    MqttOptions options;
    options.url = "mqtts://u@h/w";
    options.passwordFile = dir.path();
    EXPECT_EQ(ResolveMqttSettings(options, std::nullopt).status,
              MqttSettingsStatus::PasswordFileUnreadable);
}

// A FIFO with no writer would hold the command before it said anything.
TEST(MqttSettings, FifoIsNoPasswordFileAndIsRefusedAtOnce) {
    const test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pw").c_str(), 0600), 0);
    MqttOptions options;
    options.url = "mqtts://u@h/w";
    options.passwordFile = dir.file("pw");
    const MqttSettingsResult r = ResolveMqttSettings(options, std::nullopt);
    EXPECT_EQ(r.status, MqttSettingsStatus::PasswordFileUnreadable);
    EXPECT_EQ(r.problem,
              "--mqtt-password-file " + dir.file("pw") + " is a FIFO, not a regular file");
}

// Mode 0644 lets the group and others read the file. That is worth a warning but no refusal, so
// the result is still ok; the second call, with the same options and mode 0600, shows that the
// mode is looked at afresh each time.
TEST(MqttSettings, WarnsOfAPasswordFileEveryoneCanRead) {
    const test::TempDir dir;
    dir.write("pw", "s3cret\n");
    MqttOptions options;
    options.url = "mqtts://u@h/w";
    options.passwordFile = dir.file("pw");
    ::chmod(options.passwordFile.c_str(), 0644);
    const MqttSettingsResult open = ResolveMqttSettings(options, std::nullopt);
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open.warnings.size(), 1U);
    EXPECT_NE(open.warnings[0].find("chmod 600"), std::string::npos);
    ::chmod(options.passwordFile.c_str(), 0600);
    EXPECT_TRUE(ResolveMqttSettings(options, std::nullopt).warnings.empty());
}

// The three file fields are names from SettingsFiles, empty where the option is not given.
struct TlsRow {
    const char* name;
    const char* url;
    const char* caFile;
    const char* certFile;
    const char* keyFile;
    MqttSettingsStatus status;
};

class MqttSettingsTls : public testing::TestWithParam<TlsRow> {
protected:
    static inline SettingsFiles files_;
};

TEST_P(MqttSettingsTls, Checks) {
    const TlsRow& row = GetParam();
    MqttOptions options;
    options.url = row.url;
    options.caFile = files_(row.caFile);
    options.certFile = files_(row.certFile);
    options.keyFile = files_(row.keyFile);
    const MqttSettingsResult result = ResolveMqttSettings(options, std::nullopt);
    EXPECT_EQ(result.status, row.status) << result.problem;
    if (result.ok()) {
        // The files hold plain words and no real certificates, so an Ok here means that they could
        // be read, not that TLS would accept them.
        EXPECT_EQ(result.settings.caFile, options.caFile);
        EXPECT_EQ(result.settings.certFile, options.certFile);
    }
}

// In CaWithPlainUrl the file exists, which leaves the scheme as the only reason to refuse. A
// certificate and its key are needed together, and either one alone gives the same status.
INSTANTIATE_TEST_SUITE_P(
    Rows, MqttSettingsTls,
    testing::Values(TlsRow{"SystemCertificates", "mqtts://h/w", "", "", "", MqttSettingsStatus::Ok},
                    TlsRow{"OwnCa", "mqtts://h/w", "ca.pem", "", "", MqttSettingsStatus::Ok},
                    TlsRow{"ClientCertificate", "mqtts://h/w", "ca.pem", "client.pem", "client.key",
                           MqttSettingsStatus::Ok},
                    TlsRow{"CaWithPlainUrl", "mqtt://h/w", "ca.pem", "", "",
                           MqttSettingsStatus::TlsOptionWithoutTls},
                    TlsRow{"CertWithoutKey", "mqtts://h/w", "", "client.pem", "",
                           MqttSettingsStatus::CertWithoutKey},
                    TlsRow{"KeyWithoutCert", "mqtts://h/w", "", "", "client.key",
                           MqttSettingsStatus::CertWithoutKey},
                    TlsRow{"MissingCa", "mqtts://h/w", "missing.pem", "", "",
                           MqttSettingsStatus::TlsFileUnreadable}),
    [](const testing::TestParamInfo<TlsRow>& info) { return info.param.name; });

// One options object is carried through, each step mending the value refused before, so that the
// next check is reached. 0 and kMaxQueueLimit + 1 lie just outside the accepted range. The prefix
// home/# is refused because # is a wildcard, which MQTT does not allow in a topic that is
// published to.
TEST(MqttSettings, QueueBoundAndDiscoveryPrefixAreChecked) {
    MqttOptions options;
    options.url = "mqtt://h/w";
    options.queueLimit = 0;
    EXPECT_EQ(ResolveMqttSettings(options, std::nullopt).status, MqttSettingsStatus::BadQueueLimit);
    options.queueLimit = kMaxQueueLimit + 1;
    EXPECT_EQ(ResolveMqttSettings(options, std::nullopt).status, MqttSettingsStatus::BadQueueLimit);
    options.queueLimit = 5;
    options.discoveryPrefix = "home/#";
    EXPECT_EQ(ResolveMqttSettings(options, std::nullopt).status,
              MqttSettingsStatus::BadDiscoveryPrefix);
    options.discoveryPrefix = kDefaultDiscoveryPrefix;
    const MqttSettingsResult ok = ResolveMqttSettings(options, std::nullopt);
    ASSERT_TRUE(ok.ok()) << ok.problem;
    EXPECT_EQ(ok.settings.queueLimit, 5U);
    EXPECT_EQ(ok.settings.discoveryPrefix, std::optional<std::string>("homeassistant"));
    // The base topic w comes from the path of the URL.
    EXPECT_EQ(ok.settings.statusTopic(), "w/status");
    EXPECT_EQ(ok.settings.stateTopic(7), "w/7/state");
}

} // namespace
} // namespace qv::mqtt
