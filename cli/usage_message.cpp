#include "usage_message.h"

#include <algorithm>

namespace qv::cli {
namespace {

// The name an option is known by on the line: "--count" of "--count=5".
std::string OptionWord(const std::string& word) {
    return word.substr(0, word.find('='));
}

// A word that CLI11 takes for an option: "-v", "--frob", "-.5", but not a negative number.
bool LooksLikeOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// A command's operands, in order: NEW, INDEX VALUE, FILE.
std::vector<const CLI::Option*> Operands(const CLI::App& command) {
    return command.get_options([](const CLI::Option* option) { return option->get_positional(); });
}

const CLI::App* CommandOwning(const CLI::App& app, const std::string& name) {
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->get_option_no_throw(name) != nullptr) {
            return command;
        }
    }
    return nullptr;
}

std::string Missing(const CLI::App& app) {
    const CLI::App* sub = ChosenCommand(app);
    if (sub == nullptr) {
        return "no command given";
    }
    std::string operands;
    for (const CLI::Option* positional : Operands(*sub)) {
        operands += (operands.empty() ? "" : " ") + positional->get_name();
    }
    if (!operands.empty()) {
        return sub->get_name() + " wants " + operands;
    }
    for (const CLI::Option* option : sub->get_options()) {
        if (option->get_required() && option->count() == 0) {
            return sub->get_name() + " needs " + option->get_name() + " " + option->get_type_name();
        }
    }
    return "no command given";
}

std::string LeftOver(const CLI::App& app, const std::string& word) {
    const CLI::App* sub = ChosenCommand(app);
    if (!LooksLikeOption(word)) {
        if (sub == nullptr) {
            return "unknown command '" + word + "'";
        }
        if (Operands(*sub).empty()) {
            return sub->get_name() + " takes no operands";
        }
        return Missing(app);
    }
    const std::string name = OptionWord(word);
    if (sub != nullptr && sub->get_option_no_throw(name) != nullptr) {
        return name + " is an option of " + sub->get_name() + ": give it after the command";
    }
    if (sub != nullptr && CommandOwning(app, name) != nullptr) {
        return name + " is not an option of " + sub->get_name();
    }
    std::string why = "unknown option '" + name + "'";
    if (word.size() > 2 && word[1] == '.') {
        why += " (write a negative number as -0.5, or after --)";
    }
    return why;
}

// CLI11 says "A excludes B". Of the command, B is a program's option the command refuses;
// else two options that cannot go together, named the command's first.
std::string Excluded(const CLI::App& app, const CLI::Error& error) {
    const CLI::App* sub = ChosenCommand(app);
    const std::string text = error.what();
    const std::string refused = sub != nullptr ? sub->get_name() + " excludes " : std::string();
    if (sub != nullptr && text.starts_with(refused)) {
        return text.substr(refused.size()) + " is not an option of " + sub->get_name();
    }
    for (const CLI::App* scope : {sub, &app}) {
        for (const CLI::Option* option :
             scope != nullptr ? scope->get_options() : std::vector<const CLI::Option*>{}) {
            for (const CLI::Option* other : option->get_excludes()) {
                if (option->count() > 0 && other->count() > 0) {
                    return option->get_name() + " and " + other->get_name() +
                           " cannot be used together";
                }
            }
        }
    }
    return text;
}

// The option given without the one it needs.
std::string Unmet(const CLI::App& app, const CLI::Error& error) {
    for (const CLI::App* scope : {ChosenCommand(app), &app}) {
        if (scope == nullptr) {
            continue;
        }
        for (const CLI::Option* option : scope->get_options()) {
            for (const CLI::Option* other : option->get_needs()) {
                if (option->count() > 0 && other->count() == 0) {
                    return option->get_name() + " needs " + other->get_name() + " " +
                           other->get_type_name();
                }
            }
        }
    }
    return error.what();
}

std::string Explain(const CLI::App& app, const CLI::Error& error) {
    // A word the parser could not place says more than what it missed because of it.
    const std::vector<std::string> leftOver = LeftOvers(app);
    if (!leftOver.empty()) {
        if (ChosenCommand(app) == nullptr) {
            // No command: a word that is none is named before an unknown option.
            for (const std::string& word : leftOver) {
                if (!LooksLikeOption(word)) {
                    return "unknown command '" + word + "'";
                }
            }
            for (const std::string& word : leftOver) {
                if (CommandOwning(app, OptionWord(word)) == nullptr) {
                    return LeftOver(app, word);
                }
            }
            return "no command given";
        }
        return LeftOver(app, leftOver.front());
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        // CLI11 says "NAME: WHAT", WHAT in the tool's words (Worded, RateNames); the tool says
        // "NAME WHAT".
        std::string text = error.what();
        const std::size_t colon = text.find(": ");
        return colon == std::string::npos ? text : text.replace(colon, 2, " ");
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        return Missing(app);
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        return Excluded(app, error);
    }
    if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
        return Unmet(app, error);
    }
    return error.what();
}

} // namespace

std::string UsageMessage(const CLI::App* app, const CLI::Error& error) {
    return "qv2716e-cli: error: " + Explain(*app, error) + "\nTry 'qv2716e-cli --help'.\n";
}

const CLI::App* ChosenCommand(const CLI::App& app) {
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->parsed()) {
            return command;
        }
    }
    return nullptr;
}

std::vector<std::string> LeftOvers(const CLI::App& app) {
    std::vector<std::string> words = app.remaining();
    std::erase(words, "--");
    return words;
}

} // namespace qv::cli
