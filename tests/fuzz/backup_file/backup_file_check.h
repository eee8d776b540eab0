#pragma once

// The backup file under fuzzing: any file contents handed to restore, for the sensor at any of a
// few address texts. A refused file says why and asks for no write; a file that is taken asks
// for each parameter 1 to 5 at most once, to the address given, the baud code last; and what it
// asks for is what a backup of those values holds: written back as backup writes a file (each
// value's text from ParameterText), it is taken again with the very same writes, as it is with
// its own texts.

#include "backup_file.h"
#include "input_checks.h"
#include "register_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::fuzz::backup_file {

using Problems = std::vector<std::string>;

// The address texts that restore's --address may give: good ones and a few its check refuses.
inline constexpr std::array<std::string_view, 8> kAddressTexts = {"1",   "2",   "247", "0",
                                                                  "255", "2.9", "256", "x"};

// The layout of one fuzz input: byte 0 chooses the address text; the rest is the file, in a
// buffer of exactly its size so that AddressSanitizer sees a read past its end.
struct BackupCase {
    std::string_view addressText = kAddressTexts[0];
    std::vector<char> content;
};

inline BackupCase CaseFromInput(std::span<const std::uint8_t> data) {
    BackupCase c;
    if (data.empty()) {
        return c;
    }
    c.addressText = kAddressTexts[data[0] % kAddressTexts.size()];
    c.content.assign(data.begin() + 1, data.end());
    return c;
}

namespace detail {

inline std::string Describe(const cli::BackupLoad& load) {
    std::string out;
    for (std::size_t i = 0; i < load.writes.size(); ++i) {
        const ParameterInput& w = load.writes[i];
        out += (out.empty() ? "" : ", ") + std::to_string(w.index) + "=" + std::to_string(w.value) +
               "@" + std::to_string(w.address) + " '" + load.texts[i] + "'";
    }
    return "[" + out + "]";
}

// The file backup writes for these writes, with each value's text from `text`.
template <typename Text> std::string WrittenBack(const cli::BackupLoad& load, const Text& text) {
    cli::Backup backup;
    backup.address = load.writes.front().address;
    for (std::size_t i = 0; i < load.writes.size(); ++i) {
        const ParameterInput& w = load.writes[i];
        backup.parameters.push_back({w.index, w.value, text(i, w)});
    }
    return cli::BackupJson(backup);
}

inline void CompareReload(std::string_view what, const cli::BackupLoad& load,
                          const std::string& file, std::string_view addressText, bool sameTexts,
                          Problems& p) {
    const cli::BackupLoad again = cli::LoadBackup(file, addressText);
    if (!again.ok()) {
        p.push_back("taken as " + Describe(load) + ", but " + std::string(what) +
                    " is refused: " + again.problem);
    } else if (again.writes != load.writes || (sameTexts && again.texts != load.texts)) {
        p.push_back("taken as " + Describe(load) + ", but " + std::string(what) + " as " +
                    Describe(again));
    }
}

} // namespace detail

inline Problems Check(const BackupCase& c) {
    Problems p;
    const std::string_view content(c.content.data(), c.content.size());
    const cli::BackupLoad load = cli::LoadBackup(content, c.addressText);
    if (!load.ok()) {
        if (!load.writes.empty() || !load.texts.empty()) {
            p.push_back("refused (" + load.problem + ") with writes left in it");
        }
        return p;
    }
    if (load.writes.empty() || load.writes.size() != load.texts.size()) {
        p.push_back("taken with " + std::to_string(load.writes.size()) + " writes and " +
                    std::to_string(load.texts.size()) + " texts");
        return p;
    }
    std::array<bool, cli::kLastBackedUpParameter + 1> seen{};
    for (std::size_t i = 0; i < load.writes.size(); ++i) {
        const ParameterInput& w = load.writes[i];
        if (w.index < cli::kFirstBackedUpParameter || w.index > cli::kLastBackedUpParameter ||
            seen.at(w.index)) {
            p.push_back("taken as " + detail::Describe(load) +
                        ": a parameter out of 1 to 5, or twice");
            return p;
        }
        seen.at(w.index) = true;
        if (w.index == kBaudCodeRegister && i + 1 != load.writes.size()) {
            p.push_back("taken as " + detail::Describe(load) + ": the baud code is not last");
        }
        // Each write is the one write-param makes of its text for this sensor.
        const Checked<ParameterInput> direct =
            CheckParameterWrite(w.index, load.texts[i], c.addressText);
        if (!Accepted(direct) || std::get<ParameterInput>(direct) != w) {
            p.push_back("taken as " + detail::Describe(load) + ": parameter " +
                        std::to_string(w.index) + " is not what write-param makes of its text");
        }
    }
    detail::CompareReload(
        "the file written back with its own texts", load,
        detail::WrittenBack(
            load, [&load](std::size_t i, const ParameterInput&) { return load.texts[i]; }),
        c.addressText, true, p);
    detail::CompareReload("the file backup writes of these values", load,
                          detail::WrittenBack(load,
                                              [](std::size_t, const ParameterInput& w) {
                                                  return cli::ParameterText(w.index, w.value);
                                              }),
                          c.addressText, false, p);
    return p;
}

} // namespace qv::fuzz::backup_file
