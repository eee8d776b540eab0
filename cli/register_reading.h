#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// One register of a poll reply, shown as the window shows it. The window puts register k of the
// reply into slot StartOffset(start) + k (start 0 and 1 both begin at slot 0, start s >= 2 at
// slot (s - 1) x 2) and shows slots 0 to 4 by their rules; any other register is its raw number.
struct RegisterReading {
    int number = 0;          // the holding register: start + k
    std::uint16_t raw = 0;   // as it came
    std::optional<int> slot; // the window's value box, 0 to 4
    std::string text;        // what the window shows, '.' as decimal separator

    // "register 0 (wind speed)", "register 3", "register 6".
    std::string label() const;
    // {"register":0,"raw":123,"slot":0,"name":"wind speed","text":"123"}
    std::string json() const;
};

// "wind speed", "scaling coefficient", "offset", "baud code"; empty for slot 3, which the
// window does not label.
std::string_view SlotName(int slot);

// The registers of a checked poll reply (byte count, then two bytes per register).
std::vector<RegisterReading> DecodeRegisters(std::span<const std::uint8_t> reply, int start,
                                             std::string_view startText);

} // namespace qv::cli
