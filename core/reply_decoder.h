#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A box of the window that a reply writes to.
enum class Box {
    Value,     // txtValue(index), index 0 to 7
    SetID,     // txtSetID(index)
    StationID, // txtStationID
    Type,      // TXTtype
};

// One change that decoding a reply makes to the window, applied in list order.
struct BoxUpdate {
    enum class Kind {
        Text,      // set the box's text
        BlackText, // set the box's text colour to black
    };
    Kind kind = Kind::Text;
    Box box = Box::Value;
    int index = 0;
    std::string text; // UTF-8, for Kind::Text

    friend bool operator==(const BoxUpdate&, const BoxUpdate&) = default;
};

// Decodes the bytes of one receive event in the given receive mode. Replies are trusted: no
// CRC, address, function code or byte count is checked. Mode 1 reads the start-address text at
// the time of decoding; decimalSeparator is the user locale's. A reply too short for its mode
// leaves the boxes it would fill unchanged. Modes other than 1, 5, 6 and 7 decode nothing.
std::vector<BoxUpdate> DecodeReply(std::int16_t mode, std::span<const std::uint8_t> bytes,
                                   std::string_view startText, std::string_view decimalSeparator);

// The text that value slot `slot` (0 to 4) shows for a register value, with the poll's rules:
// 65535 shows as 0, slot 1 is value / 10000 with four decimals, slot 2 is signed, slot 3 is
// value / 100 with two decimals, signed. Nothing for a slot without a box.
std::optional<std::string> ValueSlotText(std::int64_t slot, std::uint16_t value,
                                         std::string_view decimalSeparator);

// What value slot `slot` divides its register value by: 10000 for slot 1, 100 for slot 3, 1 for
// the others.
int ValueSlotDivisor(std::int64_t slot);

// The slot offset that the start-address text gives: 0 for 0, 1, a non-number or an empty box,
// (s - 1) x 2 for a start address s rounded down.
std::int64_t StartOffset(std::string_view startText);

} // namespace qv
