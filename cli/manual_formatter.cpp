#include "manual_formatter.h"

#include "help_text.h"

namespace qv::cli {

std::string ManualFormatter::make_help(const CLI::App* app, std::string name,
                                       CLI::AppFormatMode mode) const {
    if (app->get_parent() == nullptr) {
        return HelpText();
    }
    return CLI::Formatter::make_help(app, std::move(name), mode);
}

} // namespace qv::cli
