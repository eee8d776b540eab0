#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace qv::cli {

// CLI11's help for qv2716e-cli: the program's own is the manual (HelpText), a command's is
// CLI11's list of its options.
class ManualFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;
};

} // namespace qv::cli
