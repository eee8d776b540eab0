#include "register_reading.h"

#include "json_object.h"
#include "reply_decoder.h"
#include "requests.h"

#include <array>
#include <map>

namespace qv::cli {
namespace {

constexpr std::array<std::string_view, 5> kSlotNames{"wind speed", "scaling coefficient", "offset",
                                                     "", "baud code"};

} // namespace

std::string_view SlotName(int slot) {
    return slot >= 0 && slot < static_cast<int>(kSlotNames.size())
               ? kSlotNames[static_cast<std::size_t>(slot)]
               : std::string_view{};
}

std::string RegisterReading::label() const {
    std::string text = "register " + std::to_string(number);
    if (slot && !SlotName(*slot).empty()) {
        text += " (";
        text += SlotName(*slot);
        text += ')';
    }
    return text;
}

std::string RegisterReading::json() const {
    JsonObject o;
    o.number("register", number).number("raw", raw);
    if (slot) {
        o.number("slot", *slot);
        if (!SlotName(*slot).empty()) {
            o.text("name", SlotName(*slot));
        }
    }
    o.text("text", text);
    return o.str();
}

std::vector<RegisterReading> DecodeRegisters(std::span<const std::uint8_t> reply, int start,
                                             std::string_view startText) {
    // The window's decoding gives the text of every register that lands in a slot.
    std::map<int, std::string> slotTexts;
    for (const BoxUpdate& u : DecodeReply(recv_mode::kPoll, reply, startText, ".")) {
        if (u.kind == BoxUpdate::Kind::Text && u.box == Box::Value) {
            slotTexts[u.index] = u.text;
        }
    }
    const std::int64_t offset = StartOffset(startText);
    std::vector<RegisterReading> readings;
    const std::size_t count = reply.size() >= 3 ? reply[2] / 2U : 0;
    for (std::size_t k = 0; k < count && 4 + 2 * k < reply.size(); ++k) {
        RegisterReading r;
        r.number = start + static_cast<int>(k);
        r.raw = static_cast<std::uint16_t>(reply[3 + 2 * k] << 8 | reply[4 + 2 * k]);
        const std::int64_t slot = offset + static_cast<std::int64_t>(k);
        r.text = std::to_string(r.raw);
        if (slot >= 0 && slot < static_cast<std::int64_t>(kSlotNames.size())) {
            if (const auto it = slotTexts.find(static_cast<int>(slot)); it != slotTexts.end()) {
                r.slot = static_cast<int>(slot);
                r.text = it->second;
            }
        }
        readings.push_back(std::move(r));
    }
    return readings;
}

} // namespace qv::cli
