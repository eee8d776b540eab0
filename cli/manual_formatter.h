#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::cli {

// CLI11's help for qv2716e-cli, from the one text of each command and option (its description,
// and for a command the paragraphs of its footer). The program's own help is the manual
// (HelpText), whose COMMANDS and OPTIONS it writes from the commands and options of the app; a
// command's is CLI11's list of its options, with the same words, and a line on the program's
// options.
class ManualFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
};

// The paragraphs of a text (a blank line between two) broken at blanks into lines of at most
// `width` columns, each indented by `indent`; a word longer than the line stands alone.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width);

} // namespace qv::cli
