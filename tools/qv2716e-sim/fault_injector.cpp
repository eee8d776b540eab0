/*
 * Rolls the faults for one reply and then applies the line faults to its bytes. A plan from
 * decide() goes to shape(), which acts on four of its flags; drop and exception are left to the
 * caller. Both draw from the same generator, so the order of calls is part of what a seed repeats.
 */
#include "fault_injector.h"

namespace qv::sim {
namespace {

constexpr std::size_t kMaxGarbage = 8;

void Append(std::string& text, const char* word) {
    if (!text.empty()) {
        text += ' ';
    }
    text += word;
}

} // namespace

std::string FaultPlan::describe() const {
    std::string text;
    const std::pair<bool, const char*> faults[] = {
        {drop, "drop"},         {exception, "exception"}, {corruptCrc, "corrupt-crc"},
        {truncate, "truncate"}, {garbage, "garbage"},     {duplicate, "duplicate"}};
    for (const auto& [struck, name] : faults) {
        if (struck) {
            Append(text, name);
        }
    }
    return text;
}

FaultInjector::FaultInjector(std::uint64_t seed) : random_(seed) {}

FaultPlan FaultInjector::decide(const FaultRates& rates) {
    FaultPlan plan;
    // The order of these draws is fixed: swapping two lines changes what a given seed produces.
    plan.drop = strikes(rates.drop);
    plan.exception = strikes(rates.exception);
    plan.corruptCrc = strikes(rates.corruptCrc);
    plan.truncate = strikes(rates.truncate);
    plan.garbage = strikes(rates.garbage);
    plan.duplicate = strikes(rates.duplicate);
    return plan;
}

std::vector<std::uint8_t> FaultInjector::shape(const FaultPlan& plan,
                                               std::vector<std::uint8_t> reply) {
    if (plan.corruptCrc && reply.size() >= 2) {
        reply[reply.size() - 2] ^= 0xFF;
        reply[reply.size() - 1] ^= 0xFF;
    }
    // Cuts after the CRC step, so the inverted bytes may be lost again. A one-byte reply is left
    // whole, since the range 1 to 0 would be invalid.
    if (plan.truncate && reply.size() >= 2) {
        reply.resize(between(1, reply.size() - 1));
    }
    if (plan.duplicate) {
        // A copy, because a vector must not insert a range of its own elements.
        const std::vector<std::uint8_t> once = reply;
        reply.insert(reply.end(), once.begin(), once.end());
    }
    if (plan.garbage) {
        std::vector<std::uint8_t> line(between(1, kMaxGarbage));
        for (std::uint8_t& b : line) {
            b = static_cast<std::uint8_t>(random_() & 0xFF);
        }
        line.insert(line.end(), reply.begin(), reply.end());
        return line;
    }
    return reply;
}

// Exact at both ends: a probability of 0 never strikes and 1 always does. Nothing is drawn for
// a fault that is off.
bool FaultInjector::strikes(double probability) {
    if (probability <= 0) {
        return false;
    }
    // 53 random bits give a uniform double in [0, 1).
    const double u = static_cast<double>(random_() >> 11) * 0x1.0p-53;
    return u < probability;
}

std::size_t FaultInjector::between(std::size_t low, std::size_t high) {
    // Both ends are included: between(1, 8) can give 8.
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
}

} // namespace qv::sim
