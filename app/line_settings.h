#pragma once

#include "line_setup.h"

#include <QString>

#include <optional>

namespace qv {

// The line settings that a settings string such as "9600,N,8,1" names: baud rate (one of the
// platform's standard rates), parity (N none, E even, O odd, M mark, S space), data bits (5 to 8)
// and stop bits (1 or 2). Flow control is always none.
struct LineSettings {
    transport::LineFormat format;

    // Reads "rate,parity,databits,stopbits". A string that is wrong in any field gives no
    // settings at all, and *error says which field and why.
    static std::optional<LineSettings> parse(const QString& text, QString* error);
};

} // namespace qv
