#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qv::sim {

// How often each fault of the line or the sensor strikes, as a probability 0 to 1 per reply.
struct FaultRates {
    double drop = 0;       // no answer at all
    double exception = 0;  // exception 04 instead of the answer; the request is not carried out
    double corruptCrc = 0; // both check bytes inverted
    double truncate = 0;   // only the first 1 to n - 1 bytes sent
    double garbage = 0;    // 1 to 8 random bytes before the reply
    double duplicate = 0;  // the reply sent twice back to back
};

// Which faults strike one reply.
struct FaultPlan {
    bool drop = false;
    bool exception = false;
    bool corruptCrc = false;
    bool truncate = false;
    bool garbage = false;
    bool duplicate = false;

    std::string describe() const; // "corrupt-crc truncate", empty when none
};

// Draws the faults from one seeded generator, so that a seed repeats a run exactly.
class FaultInjector {
public:
    explicit FaultInjector(std::uint64_t seed);

    // Decided before the request is carried out, since an exception replaces it; each sensor
    // has its own rates, and all of them draw from the one stream, so that a seed repeats a run.
    FaultPlan decide(const FaultRates& rates);

    // The bytes that go on the line for the reply under the plan's line faults.
    std::vector<std::uint8_t> shape(const FaultPlan& plan, std::vector<std::uint8_t> reply);

private:
    bool strikes(double probability);
    std::size_t between(std::size_t low, std::size_t high);

    std::mt19937_64 random_;
};

} // namespace qv::sim
