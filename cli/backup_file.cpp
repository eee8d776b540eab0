/*
 * Turns a sensor's calibration into the text of a JSON backup, and such text back into register
 * writes. It works on strings in memory and opens neither file nor port. Each parameter carries
 * both its raw register value and the text a write takes; loading runs the text through
 * CheckParameterWrite and accepts it only if it gives that raw value again. The first problem
 * found ends the load, so a caller gets either the full list of writes or a reason and no writes.
 */
#include "backup_file.h"

#include "refusal_text.h"
#include "register_table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>

namespace qv::cli {
namespace {

using Json = nlohmann::ordered_json;

} // namespace

// With a scale of 10000 and four decimals, raw 12345 becomes "1.2345". Fewer decimals than the
// scale has steps would lose digits, and LoadBackup would then refuse the text as not matching
// raw.
std::string ParameterText(std::uint8_t index, std::uint16_t raw) {
    const float scale = ParameterWriteScale(index);
    const RegisterForm* form = FindRegister(index);
    if (scale == 1.0F || form == nullptr) {
        return std::to_string(raw);
    }
    // As many decimals as the register reads with: the scaling coefficient's steps of 1/10000.
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%.*f", form->decimals,
                  raw / static_cast<double>(scale));
    return text.data();
}

std::string BackupJson(const Backup& backup) {
    Json file;
    file["kind"] = kBackupKind;
    file["version"] = kBackupVersion;
    file["address"] = backup.address;
    file["info"] = backup.deviceInfo;
    Json parameters = Json::array();
    for (const BackupParameter& p : backup.parameters) {
        // The name of the parameter, as its write calls it: what "parameter 5 (maximum range)"
        // says on the terminal, the file says too.
        const std::string_view name = ParameterName(p.index);
        // A parameter without a name gets a JSON null here; LoadBackup does not read the name.
        parameters.push_back({{"index", p.index},
                              {"name", name.empty() ? Json() : Json(name)},
                              {"raw", p.raw},
                              {"text", p.text}});
    }
    file["parameters"] = std::move(parameters);
    // With the replace handler, bytes in the device information that are not valid UTF-8 become
    // replacement characters; the default handler would throw.
    return file.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

BackupLoad LoadBackup(std::string_view content, std::string_view addressText) {
    BackupLoad load;
    // Empties both lists before returning, so writes gathered from earlier parameters never leave
    // with a refusal.
    const auto refuse = [&load](std::string why) {
        load.writes.clear();
        load.texts.clear();
        load.problem = std::move(why);
        return load;
    };
    // The false turns off parse exceptions: malformed text comes back as a discarded value, caught
    // below.
    const Json file = Json::parse(content, nullptr, false);
    if (file.is_discarded() || !file.is_object()) {
        return refuse("it is not a JSON object");
    }
    const auto kind = file.find("kind");
    if (kind == file.end() || *kind != kBackupKind) {
        return refuse("it is not a qv2716e backup (\"kind\" is not \"" + std::string(kBackupKind) +
                      "\")");
    }
    const auto version = file.find("version");
    // The type is tested first because the JSON library compares 1.0 equal to 1.
    if (version == file.end() || !version->is_number_integer() || *version != kBackupVersion) {
        return refuse("its \"version\" is not " + std::to_string(kBackupVersion) +
                      ", the one this program reads");
    }
    const auto parameters = file.find("parameters");
    if (parameters == file.end() || !parameters->is_array() || parameters->empty()) {
        return refuse("it has no \"parameters\" list");
    }
    std::array<bool, kLastBackedUpParameter + 1> seen{};
    for (const Json& p : *parameters) {
        // Presence is tested before each access, since [] on a const object requires the key to
        // exist. Negative and fractional numbers are not unsigned, so the conversions below cannot
        // wrap.
        if (!p.is_object() || !p.contains("index") || !p["index"].is_number_unsigned() ||
            !p.contains("raw") || !p["raw"].is_number_unsigned() || !p.contains("text") ||
            !p["text"].is_string()) {
            return refuse("a parameter lacks a whole \"index\", a whole \"raw\" or a \"text\": " +
                          p.dump());
        }
        const auto index = p["index"].get<std::uint64_t>();
        // Must come before seen.at(index), which throws beyond the array's end.
        if (index < kFirstBackedUpParameter || index > kLastBackedUpParameter) {
            return refuse("parameter index " + std::to_string(index) + " is not 1 to 5");
        }
        if (seen.at(index)) {
            return refuse("parameter " + std::to_string(index) + " is there twice");
        }
        seen.at(index) = true;
        const auto raw = p["raw"].get<std::uint64_t>();
        const std::string text = p["text"].get<std::string>();
        const std::string what = "parameter " + std::to_string(index);
        const Checked<ParameterInput> checked =
            CheckParameterWrite(static_cast<int>(index), text, addressText);
        if (!Accepted(checked)) {
            return refuse(what + ": " +
                          ExplainRefusal(std::get<Refusal>(checked), "its text", text));
        }
        const ParameterInput& write = std::get<ParameterInput>(checked);
        // raw is still 64 bits wide here, so 65537 cannot pass for 1.
        if (write.value != raw) {
            return refuse(what + ": its text '" + text + "' writes " + std::to_string(write.value) +
                          ", not its raw value " + std::to_string(raw));
        }
        load.writes.push_back(write);
        load.texts.push_back(text);
    }
    // The baud code goes last: should it change the sensor's rate, every other parameter has
    // been written and confirmed at the rate the line runs at.
    for (std::size_t i = 0; i + 1 < load.writes.size(); ++i) {
        if (load.writes[i].index == kBaudCodeRegister) {
            // Moves this entry to the end and keeps the others in order: A, baud, B, C becomes A,
            // B, C, baud.
            std::rotate(load.writes.begin() + static_cast<std::ptrdiff_t>(i),
                        load.writes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        load.writes.end());
            // The same rotation, so that texts[i] still belongs to writes[i].
            std::rotate(load.texts.begin() + static_cast<std::ptrdiff_t>(i),
                        load.texts.begin() + static_cast<std::ptrdiff_t>(i) + 1, load.texts.end());
            // Repeated indices were refused above, so there is no second baud code to look for.
            break;
        }
    }
    return load;
}

} // namespace qv::cli
