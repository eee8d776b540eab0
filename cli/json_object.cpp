/*
 * Builds the text of a JSON object by appending to one string, members_, which holds the members
 * without the outer braces. Each adder first calls key(), which writes the separating comma, the
 * quoted name and the colon, then appends its value and returns the object so that calls can be
 * chained. Quote() escapes names and text values alike. Members cannot be taken back or replaced,
 * and a name added twice appears twice.
 */
#include "json_object.h"

#include <cstdio>

namespace qv::cli {

// Returns the value with its surrounding quotes, so callers add none. An empty value gives a pair
// of quotes.
std::string JsonObject::Quote(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, less
            // than 0x20, and would be escaped as a control character instead of passing through.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Leaves the object unfinished after the colon, so a value has to be appended straight away. An
// empty members_ marks the first member, which gets no comma: adding a and then b gives
// "a":1,"b":2.
void JsonObject::key(std::string_view name) {
    if (!members_.empty()) {
        members_ += ',';
    }
    members_ += Quote(name);
    members_ += ':';
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) {
    // The parameter hides the method of the same name, hence this->.
    this->key(key);
    members_ += Quote(value);
    return *this;
}

JsonObject& JsonObject::number(std::string_view key, std::int64_t value) {
    this->key(key);
    members_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
    this->key(key);
    members_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::null(std::string_view key) {
    this->key(key);
    members_ += "null";
    return *this;
}

// The value goes in unquoted and unchecked, so it has to be complete JSON; an empty one would
// leave the name without a value and spoil the whole object.
JsonObject& JsonObject::json(std::string_view key, std::string_view value) {
    this->key(key);
    members_ += value;
    return *this;
}

} // namespace qv::cli
