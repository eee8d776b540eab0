#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// The sensor's holding registers, each described once: how its value reads, how a value typed
// for it is written (through register 0x0A00 + number, function 6) and what a new sensor holds.
// The window's value slots, the command line's register names, backup and restore and the
// simulator all take their rules from here.
struct RegisterForm {
    int number = 0;
    std::string_view name; // in English; empty for a register the window gives no label
    // How the register reads: as signed 16 bits or not, divided by `divisor`, shown with
    // `decimals` places.
    bool isSigned = false;
    int divisor = 1;
    int decimals = 0;
    bool shownInWindow = false; // has one of the window's value slots
    // How a typed value is written: it must lie in [writeLow, writeHigh] when the register has
    // such a range, and is multiplied by writeScale.
    bool writable = false;
    std::optional<float> writeLow;
    std::optional<float> writeHigh;
    float writeScale = 1.0F;
    std::uint16_t factoryValue = 0;
    // What the value written through 0x0A00 + number is called where the register has no name
    // of its own: register 5, which the window does not show, is written through the box it
    // labels 最大量程.
    std::string_view writeName;
};

// The register a parameter write of register `number` goes to is kParameterBase + number; the
// bus address is register kAddressRegister, written through the address change.
inline constexpr std::uint16_t kParameterBase = 0x0A00;
inline constexpr std::uint16_t kAddressRegister = 0x1000;

inline constexpr int kWindSpeedRegister = 0;
inline constexpr int kScalingRegister = 1;
inline constexpr int kOffsetRegister = 2;
inline constexpr int kBaudCodeRegister = 4;

inline constexpr std::array<RegisterForm, 8> kRegisters{{
    {0, "wind speed", false, 1, 0, true, true, {}, {}, 1.0F, 0, {}},
    {1, "scaling coefficient", true, 10000, 4, true, true, 0.2F, 6.0F, 10000.0F, 10000, {}},
    {2, "offset", true, 1, 0, true, true, 1.0F, 1000.0F, 1.0F, 500, {}},
    {3, "", true, 100, 2, true, true, {}, {}, 1.0F, 0, {}},
    {4, "baud code", false, 1, 0, true, true, {}, {}, 1.0F, 9600, {}},
    {5, "", false, 1, 0, false, true, {}, {}, 1.0F, 3000, "maximum range"},
    {6, "", false, 1, 0, false, false, {}, {}, 1.0F, 0, {}},
    {7, "", false, 1, 0, false, false, {}, {}, 1.0F, 0, {}},
}};

// The register's form; nothing for a number beyond the table.
constexpr const RegisterForm* FindRegister(std::int64_t number) {
    if (number < 0 || number >= static_cast<std::int64_t>(kRegisters.size())) {
        return nullptr;
    }
    return &kRegisters[static_cast<std::size_t>(number)];
}

// "wind speed", "scaling coefficient", "offset", "baud code"; empty for every other register.
constexpr std::string_view RegisterName(std::int64_t number) {
    const RegisterForm* form = FindRegister(number);
    return form != nullptr ? form->name : std::string_view{};
}

// What the write of parameter `index` (through 0x0A00 + index) is called: "scaling coefficient",
// "offset", "baud code", "maximum range"; empty for every other index.
constexpr std::string_view ParameterName(std::int64_t index) {
    const RegisterForm* form = FindRegister(index);
    // What is written through 0x0A00 never reads back as the wind speed.
    if (form == nullptr || index == kWindSpeedRegister) {
        return {};
    }
    return form->writeName.empty() ? form->name : form->writeName;
}

} // namespace qv
