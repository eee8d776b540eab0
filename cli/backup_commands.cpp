#include "backup_commands.h"

#include "backup_file.h"
#include "register_reading.h"
#include "reply_decoder.h"
#include "requests.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace qv::cli {
namespace {

constexpr int kCannotWrite = 3;

std::string ParameterLabel(std::uint8_t index) {
    std::string text = "parameter " + std::to_string(index);
    const std::string_view name = RegisterName(index);
    if (!name.empty()) {
        text += " (" + std::string(name) + ")";
    }
    return text;
}

// The file appears whole or not at all: written beside its place, then renamed over it.
bool WriteWhole(const std::string& path, const std::string& content, std::string& why) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        out.flush();
        if (!out) {
            why = temporary + ": " + std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        why = path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

BackupCommands::BackupCommands(const CliOptions& options, SerialPort& port,
                               const Reporter& reporter)
    : options_(options), reporter_(reporter),
      exchange_(port, ExchangeSettings{options.timeout, options.retries, options.verbose}) {}

ExchangeResult BackupCommands::send(const SensorRequest& request) {
    return exchange_.run(request.bytes, request.reply);
}

int BackupCommands::backup() {
    const std::uint8_t address = options_.poll.station;
    const SensorRequest info = DeviceInfo(address);
    const ExchangeResult infoReply = send(info);
    if (!infoReply.ok) {
        reporter_.failure(info.what, infoReply);
        return 1;
    }
    Backup b;
    b.address = address;
    for (const BoxUpdate& u : DecodeReply(recv_mode::kDeviceInfo, infoReply.reply, "", ".")) {
        if (u.kind == BoxUpdate::Kind::Text && u.box == Box::Type) {
            b.deviceInfo = u.text;
        }
    }
    constexpr std::uint8_t count = kLastBackedUpParameter - kFirstBackedUpParameter + 1;
    const SensorRequest poll = Poll(address, kFirstBackedUpParameter, count);
    const ExchangeResult values = send(poll);
    if (!values.ok) {
        reporter_.failure(poll.what, values);
        return 1;
    }
    Reporter::Json parameters = Reporter::Json::array();
    for (const RegisterReading& r : DecodeRegisters(values.reply, kFirstBackedUpParameter)) {
        const auto index = static_cast<std::uint8_t>(r.number);
        b.parameters.push_back({index, r.raw, ParameterText(index, r.raw)});
        parameters.push_back(
            {{"index", index}, {"raw", r.raw}, {"text", b.parameters.back().text}});
    }
    std::string why;
    if (!WriteWhole(options_.backupPath, BackupJson(b), why)) {
        reporter_.error("cannot write the backup: " + why);
        return kCannotWrite;
    }
    Reporter::Json json = reporter_.base(true);
    json["file"] = options_.backupPath;
    json["info"] = b.deviceInfo;
    json["parameters"] = std::move(parameters);
    std::string text = "backed up address " + std::to_string(address) + " (" + b.deviceInfo +
                       ") to " + options_.backupPath + ":";
    for (const BackupParameter& p : b.parameters) {
        text += "\n" + ParameterLabel(p.index) + ": " + p.text;
    }
    reporter_.result(text, json);
    return 0;
}

int BackupCommands::restore() {
    bool all = true;
    std::string text;
    Reporter::Json parameters = Reporter::Json::array();
    for (std::size_t i = 0; i < options_.restoreWrites.size(); ++i) {
        const ParameterInput& p = options_.restoreWrites[i];
        const std::string& typed = options_.restoreTexts[i];
        Reporter::Json entry = {{"index", p.index}, {"text", typed}, {"written", p.value}};
        std::string line = ParameterLabel(p.index) + ": " + typed;
        const SensorRequest write = ParameterWrite(p);
        const ExchangeResult written = send(write);
        std::optional<int> readBack;
        if (!written.ok) {
            reporter_.complain(Reporter::FailureText(write.what, written));
            line += ", NOT written: " + Reporter::FailureText(write.what, written);
        } else {
            const SensorRequest poll = Poll(p.address, p.index, 1);
            const ExchangeResult back = send(poll);
            if (back.ok) {
                readBack = back.reply[3] << 8 | back.reply[4];
                line += *readBack == p.value
                            ? ", confirmed"
                            : ", NOT confirmed: reads back " + std::to_string(*readBack);
            } else {
                reporter_.complain(Reporter::FailureText(poll.what, back));
                line += ", written, NOT confirmed: the read-back failed";
            }
        }
        const bool took = readBack && *readBack == p.value;
        all = all && took;
        entry["read_back"] = readBack ? Reporter::Json(*readBack) : Reporter::Json();
        entry["confirmed"] = took;
        parameters.push_back(std::move(entry));
        text += (text.empty() ? "" : "\n") + line;
    }
    Reporter::Json json = reporter_.base(all);
    json["file"] = options_.backupPath;
    json["parameters"] = std::move(parameters);
    reporter_.result(text, json);
    return all ? 0 : 1;
}

} // namespace qv::cli
