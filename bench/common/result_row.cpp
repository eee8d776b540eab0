/*
 * Writes the benchmarks' tab-separated output lines and formats their figures, flushing after each
 * line so that a reader on a pipe gets it at once.
 */
#include "result_row.h"

#include <cstdio>

namespace qv::bench {

void PrintRow(const ResultRow& r) {
    std::printf("row\t%s\t%s\t%s\t%s\t%s\t%s\n", r.measure.c_str(), r.tool.c_str(),
                r.reference.c_str(), r.ratio.c_str(), r.aim.c_str(), r.met.c_str());
    std::fflush(stdout);
}

void PrintNote(const std::string& text) {
    std::printf("note\t%s\n", text.c_str());
    std::fflush(stdout);
}

std::string Fixed(double value, int decimals) {
    char buf[64];
    // A longer text is cut at 63 characters.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string YesNo(bool met) {
    return met ? "yes" : "no";
}

} // namespace qv::bench
