/*
 * Splits the command line into valued options and bare flags in the constructor, and converts a
 * value to a number only when a caller asks for it. An unknown name or a missing value therefore
 * throws at construction, but a malformed number throws from count() or seconds(). Names are
 * stored with their dashes and must be looked up that way.
 */
#include "arguments.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace qv::bench {

Arguments::Arguments(int argc, char** argv, const std::vector<std::string>& valued,
                     const std::vector<std::string>& flags) {
    const auto known = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const std::size_t equals = arg.find('=');
        // Only the first '=' splits: `--name=a=b` gives the value `a=b`.
        const bool inlineValue = arg.starts_with("--") && equals != std::string::npos;
        if (inlineValue) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        // A flag given a value, such as `--quick=1`, fails this test and is reported as unknown
        // unless the name is also declared as valued.
        if (known(flags, arg) && !inlineValue) {
            flags_.insert(arg);
        } else if (known(valued, arg)) {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    throw std::invalid_argument(arg + " needs a value");
                }
                // The next argument is taken as it stands, even with leading dashes; ++i keeps the
                // loop from reading it as a name.
                value = argv[++i];
            }
            // When an option is repeated, the last value wins.
            values_[arg] = value;
        } else {
            throw std::invalid_argument("unknown argument '" + std::string(argv[i]) + "'");
        }
    }
}

std::string Arguments::text(const std::string& name, const std::string& otherwise) const {
    const auto it = values_.find(name);
    return it == values_.end() ? otherwise : it->second;
}

int Arguments::count(const std::string& name, int otherwise) const {
    const auto it = values_.find(name);
    if (it == values_.end()) {
        return otherwise;
    }
    int value = 0;
    const std::string& s = it->second;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // `12ms`.
    if (ec != std::errc{} || end != s.data() + s.size() || value < 1) {
        throw std::invalid_argument(name + ": '" + s + "' is not a whole number of at least 1");
    }
    return value;
}

double Arguments::seconds(const std::string& name, double otherwise) const {
    const auto it = values_.find(name);
    if (it == values_.end()) {
        return otherwise;
    }
    double value = 0;
    const std::string& s = it->second;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Written as !(value > 0) so that NaN, which from_chars accepts as `nan`, is refused too.
    if (ec != std::errc{} || end != s.data() + s.size() || !(value > 0)) {
        throw std::invalid_argument(name + ": '" + s + "' is not a positive number of seconds");
    }
    return value;
}

} // namespace qv::bench
