#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv::bench {

// The command line of a benchmark program: `--name value`, `--name=value` and bare flags such as
// `--quick`. Every name must be one the program declared; anything else is an error.
class Arguments {
public:
    // `valued` names take a value, `flags` do not. Throws std::invalid_argument on an unknown
    // name or a missing value.
    Arguments(int argc, char** argv, const std::vector<std::string>& valued,
              const std::vector<std::string>& flags);

    bool has(const std::string& name) const {
        return flags_.contains(name) || values_.contains(name);
    }
    std::string text(const std::string& name, const std::string& otherwise) const;
    // A whole number; throws std::invalid_argument when the value is not one or is below 1.
    int count(const std::string& name, int otherwise) const;
    // A positive number of seconds, fractions allowed.
    double seconds(const std::string& name, double otherwise) const;

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
};

} // namespace qv::bench
