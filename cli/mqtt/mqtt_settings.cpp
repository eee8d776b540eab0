/*
 * Turns the command line's raw options and an optional environment password into checked settings,
 * or into a refusal with one status and one sentence for the user. The checks run in a fixed order
 * and the first that fails returns, so a user with two mistakes sees the earlier one first. The
 * URL is parsed before the rest because the TLS and password checks depend on its scheme and user.
 * The password comes last: a file and the environment are two ways in, and both then meet the same
 * checks.
 */
#include "mqtt_settings.h"

#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::mqtt {
namespace {

constexpr std::size_t kMaxPassword = 65535; // the longest an MQTT CONNECT can carry

// Builds a new result, so a refusal carries none of the settings or warnings gathered up to then.
MqttSettingsResult Refuse(MqttSettingsStatus status, std::string problem) {
    MqttSettingsResult result;
    result.status = status;
    result.problem = std::move(problem);
    return result;
}

// Why a file the settings name cannot be used: it is not a regular file (a FIFO would hold the
// command before it said anything), or it cannot be read. Nothing when it can.
std::optional<std::string> UnreadableFile(const std::string& option, const std::string& path,
                                          const files::Opened& opened) {
    switch (opened.outcome) {
    case files::Opened::Outcome::Open:
        return std::nullopt;
    case files::Opened::Outcome::NotRegular:
        return option + " " + files::Describe(path, opened);
    case files::Opened::Outcome::Failed:
        break;
    }
    return option + " " + path + ": no such readable file";
}

// Strips one line end ("\n" or "\r\n"), as an editor or `echo` leaves it.
std::string WithoutLineEnd(std::string text) {
    // Takes off one line end only: "abc\r\n" gives "abc", but "abc\n\n" keeps a "\n" and is
    // refused later as more than one line. A lone "\r" at the end stays too, with the same end.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    return text;
}

// An empty path means the option was not given and passes. The file is opened only to learn
// whether it can be; the settings carry the path, not the descriptor.
std::optional<std::string> CheckTlsFile(const std::string& option, const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    const files::Opened opened = files::OpenRegular(path, O_RDONLY);
    if (opened.ok()) {
        ::close(opened.fd);
    }
    return UnreadableFile(option, path, opened);
}

} // namespace

MqttSettingsResult ResolveMqttSettings(const MqttOptions& options,
                                       const std::optional<std::string>& environmentPassword) {
    const MqttUrlParse parsed = ParseMqttUrl(options.url);
    if (!parsed.ok()) {
        return Refuse(MqttSettingsStatus::BadUrl, parsed.problem);
    }
    MqttSettingsResult result;
    MqttSettings& s = result.settings;
    s.url = parsed.url;

    // The limit is unsigned, so 0 is the only value below the range; 1 and kMaxQueueLimit
    // themselves are accepted.
    if (options.queueLimit < 1 || options.queueLimit > kMaxQueueLimit) {
        return Refuse(MqttSettingsStatus::BadQueueLimit, "the MQTT queue holds from 1 to " +
                                                             std::to_string(kMaxQueueLimit) +
                                                             " readings");
    }
    s.queueLimit = options.queueLimit;

    if (options.discoveryPrefix) {
        // Only an unset prefix means no discovery. One that is set but empty is refused here.
        if (const std::string problem = TopicPrefixProblem(*options.discoveryPrefix);
            !problem.empty()) {
            return Refuse(MqttSettingsStatus::BadDiscoveryPrefix,
                          "the Home Assistant discovery prefix: " + problem);
        }
        s.discoveryPrefix = options.discoveryPrefix;
    }

    const bool anyTlsFile =
        !options.caFile.empty() || !options.certFile.empty() || !options.keyFile.empty();
    if (anyTlsFile && !s.url.tls) {
        return Refuse(MqttSettingsStatus::TlsOptionWithoutTls,
                      "--mqtt-cafile, --mqtt-cert and --mqtt-key need an mqtts:// URL");
    }
    // Differs only when exactly one of the two is given; neither, or both, passes. A CA file needs
    // no partner.
    if (options.certFile.empty() != options.keyFile.empty()) {
        return Refuse(MqttSettingsStatus::CertWithoutKey,
                      "--mqtt-cert and --mqtt-key go together: the client certificate and its key");
    }
    // The pairs point at the option strings, which are not copied. Their order decides which
    // unreadable file is named first.
    for (const auto& [option, path] :
         {std::pair{"--mqtt-cafile", &options.caFile}, std::pair{"--mqtt-cert", &options.certFile},
          std::pair{"--mqtt-key", &options.keyFile}}) {
        if (const auto problem = CheckTlsFile(option, *path)) {
            return Refuse(MqttSettingsStatus::TlsFileUnreadable, *problem);
        }
    }
    s.caFile = options.caFile;
    s.certFile = options.certFile;
    s.keyFile = options.keyFile;

    // A password file takes precedence: the environment is not looked at even when the file then
    // fails. A file without a user is refused, while an environment password without a user is
    // simply ignored.
    if (!options.passwordFile.empty()) {
        if (s.url.user.empty()) {
            return Refuse(MqttSettingsStatus::PasswordWithoutUser,
                          "a password needs a user: name it in the URL, as in "
                          "mqtt://user@broker.example/wind");
        }
        const std::string& path = options.passwordFile;
        // The password and the line end an editor leaves after it.
        files::FileRead file = files::ReadRegular(path, kMaxPassword + 2);
        if (const auto problem = UnreadableFile("--mqtt-password-file", path, file.opened)) {
            return Refuse(MqttSettingsStatus::PasswordFileUnreadable, *problem);
        }
        if (file.tooLarge) {
            return Refuse(MqttSettingsStatus::BadPassword,
                          "the password file " + path + " is too long for a password");
        }
        s.password = WithoutLineEnd(std::move(file.content));
        // Tests the read bit for others only: mode 0644 warns, 0640 does not. It is a warning, and
        // the password is still used.
        if ((file.permissions & S_IROTH) != 0) {
            result.warnings.push_back("the password file " + path +
                                      " can be read by every user of this machine; "
                                      "chmod 600 it");
        }
    } else if (!s.url.user.empty() && environmentPassword) {
        s.password = WithoutLineEnd(*environmentPassword);
    }

    // A user without any password is accepted and skips these checks; an empty password is a
    // different case and is refused.
    if (s.password) {
        const std::string source = options.passwordFile.empty()
                                       ? std::string("in ") + kPasswordVariable
                                       : "in " + options.passwordFile;
        if (s.password->empty()) {
            return Refuse(MqttSettingsStatus::BadPassword, "the password " + source + " is empty");
        }
        // Needed besides the read limit of the file, which is two bytes higher to leave room for a
        // line end; a password from the environment has met no limit before this.
        if (s.password->size() > kMaxPassword) {
            return Refuse(MqttSettingsStatus::BadPassword,
                          "the password " + source + " is too long for MQTT");
        }
        if (s.password->find_first_of("\r\n") != std::string::npos) {
            return Refuse(MqttSettingsStatus::BadPassword,
                          "the password " + source + " has more than one line");
        }
        // Looks at the scheme and the option alone, so a broker on the same machine needs
        // --mqtt-insecure as well.
        if (!s.url.tls && !options.insecure) {
            return Refuse(MqttSettingsStatus::PasswordInClear,
                          "an mqtt:// connection would send the password unencrypted, for "
                          "anyone on the network to read; use mqtts:// (TLS), or give "
                          "--mqtt-insecure if the network is trusted");
        }
    }
    return result;
}

} // namespace qv::mqtt
