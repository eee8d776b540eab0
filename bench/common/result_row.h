#pragma once

#include <string>

namespace qv::bench {

// One line of the results table. Every benchmark prints its rows on standard output, one a
// line, tab-separated and headed by "row"; scripts/bench gathers them into one table. Notes
// (headed by "note") explain a row and follow the table.
struct ResultRow {
    std::string measure;
    std::string tool;      // the tool's figure, with its unit
    std::string reference; // what it is compared with, with its unit; "-" for none
    std::string ratio;     // tool / reference, or "-"
    std::string aim;       // e.g. "<= 1.5"
    std::string met;       // "yes", "no" or "-"
};

void PrintRow(const ResultRow& row);
void PrintNote(const std::string& text);

// A number with a fixed count of decimals.
std::string Fixed(double value, int decimals);
std::string YesNo(bool met);

} // namespace qv::bench
