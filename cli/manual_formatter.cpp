#include "manual_formatter.h"

#include "help_text.h"

#include <sstream>

namespace qv::cli {
namespace {

// The manual's width, and its indents: a section's text, a term's description, and the
// description of a command's option.
constexpr std::size_t kWidth = 80;
constexpr std::size_t kText = 4;
constexpr std::size_t kDescription = 8;
constexpr std::size_t kOptionDescription = 12;

// The paragraphs of a command's text, or of an option's.
constexpr std::string_view kParagraphBreak = "\n\n";

// An option as the manual names it: "-v, --verbose", "--port DEVICE"; an operand by its name,
// "NEW".
std::string Term(const CLI::Option& option) {
    if (!option.nonpositional()) {
        return option.get_name(true);
    }
    std::string term;
    for (const std::string& name : option.get_snames()) {
        term += (term.empty() ? "-" : ", -") + name;
    }
    for (const std::string& name : option.get_lnames()) {
        term += (term.empty() ? "--" : ", --") + name;
    }
    const std::string& value = option.get_type_name();
    return term + (value.empty() ? "" : " " + value);
}

// What an option must go with and must not, as CLI11 checks it.
std::string Ties(const CLI::Option& option) {
    std::string ties;
    for (const CLI::Option* other : option.get_needs()) {
        ties += " Needs " + other->get_name() + ".";
    }
    for (const CLI::Option* other : option.get_excludes()) {
        ties += " Cannot be used with " + other->get_name() + ".";
    }
    return ties;
}

// A command's own options and operands, its help flag aside.
std::vector<const CLI::Option*> OwnOptions(const CLI::App& command) {
    return command.get_options(
        [&command](const CLI::Option* option) { return option != command.get_help_ptr(); });
}

// "    read [--start R] [--count N] [--wind-scale K]", on as many lines as it takes; narrower
// than the text, so that man's deeper margin does not break them again.
std::string CommandLines(const CLI::App& command) {
    std::vector<std::string> words{command.get_name()};
    for (const CLI::Option* option : OwnOptions(command)) {
        words.push_back(option->get_required() ? Term(*option) : "[" + Term(*option) + "]");
    }
    std::string lines;
    std::string line(kText, ' ');
    for (const std::string& word : words) {
        if (line.size() > kText && line.size() + 1 + word.size() > kWidth - kText) {
            lines += line + "\n";
            line.assign(kText, ' ');
        }
        line += (line.size() > kText ? " " : "") + word;
    }
    return lines + line + "\n";
}

// COMMANDS: each command's line, its description and footer, and its options with theirs.
std::string CommandsSection(const CLI::App& app) {
    std::string text;
    for (const CLI::App* command : app.get_subcommands({})) {
        text += (text.empty() ? "" : "\n") + CommandLines(*command);
        text += Wrapped(command->get_description(), kDescription, kWidth);
        if (!command->get_footer().empty()) {
            text += "\n" + Wrapped(command->get_footer(), kDescription, kWidth);
        }
        const std::vector<const CLI::Option*> options = OwnOptions(*command);
        text += options.empty() ? "" : "\n";
        for (const CLI::Option* option : options) {
            text += std::string(kDescription, ' ') + Term(*option) + "\n" +
                    Wrapped(option->get_description() + Ties(*option), kOptionDescription, kWidth);
        }
    }
    return text;
}

// OPTIONS: the program's options, the help and the version last.
std::string OptionsSection(const CLI::App& app) {
    std::vector<const CLI::Option*> options = app.get_options([&app](const CLI::Option* option) {
        return option != app.get_help_ptr() && option != app.get_version_ptr();
    });
    options.push_back(app.get_help_ptr());
    options.push_back(app.get_version_ptr());
    std::string text;
    for (const CLI::Option* option : options) {
        text += std::string(kText, ' ') + Term(*option) + "\n" +
                Wrapped(option->get_description(), kDescription, kWidth);
    }
    return text;
}

// The line under each command's help that points to the program's options.
std::string ProgramOptionsLine(const CLI::App& program) {
    std::string names;
    for (const CLI::Option* option : program.get_options()) {
        if (option != program.get_help_ptr() && option != program.get_version_ptr()) {
            names += (names.empty() ? "" : ", ") + option->get_name();
        }
    }
    return "The options of every command (" + names +
           ") stand before or after it; qv2716e-cli --help is the manual.";
}

} // namespace

std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find(kParagraphBreak, from), text.size());
        std::istringstream words{std::string(text.substr(from, end - from))};
        std::string line;
        std::string word;
        out += out.empty() ? "" : "\n";
        while (words >> word) {
            if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
                out += std::string(indent, ' ') + line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        out += line.empty() ? "" : std::string(indent, ' ') + line + "\n";
        from = end + kParagraphBreak.size();
    }
    return out;
}

std::string ManualFormatter::make_help(const CLI::App* app, std::string name,
                                       CLI::AppFormatMode mode) const {
    if (app->get_parent() == nullptr) {
        return HelpText(CommandsSection(*app), OptionsSection(*app));
    }
    return CLI::Formatter::make_help(app, std::move(name), mode);
}

std::string ManualFormatter::make_description(const CLI::App* app) const {
    return Wrapped(app->get_description(), 0, kWidth);
}

std::string ManualFormatter::make_footer(const CLI::App* app) const {
    const std::string footer = Wrapped(app->get_footer(), 0, kWidth);
    const CLI::App* program = app->get_parent();
    return (footer.empty() ? "" : footer + "\n") +
           (program != nullptr ? Wrapped(ProgramOptionsLine(*program), 0, kWidth) : "");
}

std::string ManualFormatter::make_option_desc(const CLI::Option* option) const {
    std::string text = Wrapped(option->get_description(), 0, kWidth - get_column_width());
    if (!text.empty()) {
        text.pop_back(); // CLI11 ends the line
    }
    return text;
}

} // namespace qv::cli
