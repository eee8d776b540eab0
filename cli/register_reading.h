#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// One holding register of a poll reply, named and shown by its own number, with the name and
// the form (divisor, decimals, sign) of the core's register table, in the text the window uses
// for it; a register the window shows no slot for is its raw number. The window itself places
// registers by its start-address rule instead; a script needs each register to keep its meaning
// whatever the start of the read.
struct RegisterReading {
    int number = 0;        // the holding register: start + k
    std::uint16_t raw = 0; // as it came
    std::string text;      // as shown, '.' as decimal separator
    double value = 0;      // the shown text as a number: the scaled value

    // "register 0 (wind speed)", "register 3", "register 6".
    std::string label() const;
    // {"register":1,"raw":10000,"name":"scaling coefficient","value":1,"text":"1.0000"}; the
    // name is null for a register without one.
    nlohmann::ordered_json json() const;
};

// The wind speed's unit as a site wants it: the sensor reports a whole number, which the window
// shows as m/s; a site whose sensors report tenths of m/s gives 0.1 (`--wind-scale`), and the
// value and its text are that number times the factor, with as many decimals as the factor needs.
struct WindScale {
    double factor = 1.0;
    int decimals = 0; // the fewest that show every multiple of the factor exactly (at most 6)

    // The scale for a factor above 0; decimals worked out from it.
    static WindScale Of(double factor);
};

// "register 2 (offset)"
std::string RegisterLabel(int number);

// The register as shown; the wind speed (register 0) times the wind scale.
RegisterReading ReadRegister(int number, std::uint16_t raw, const WindScale& wind = {});

// The registers of a checked poll reply (byte count, then two bytes per register) from `start`.
std::vector<RegisterReading> DecodeRegisters(std::span<const std::uint8_t> reply, int start,
                                             const WindScale& wind = {});

// A number for JSON: a whole number as an integer ("750", not "750.0"), else as it is.
nlohmann::ordered_json JsonNumber(double value);

} // namespace qv::cli
