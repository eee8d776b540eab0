#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::cli {

// One JSON object, built member by member in the order added, printed on one line. Strings are
// escaped (quote, backslash and every control character); UTF-8 text passes through as it is.
class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, std::int64_t value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& null(std::string_view key);
    // A value that is JSON already: a nested object or an array.
    JsonObject& json(std::string_view key, std::string_view value);

    std::string str() const { return "{" + members_ + "}"; }

    static std::string Quote(std::string_view value);

private:
    void key(std::string_view name);

    std::string members_;
};

} // namespace qv::cli
