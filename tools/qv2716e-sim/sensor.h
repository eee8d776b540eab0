#pragma once

#include "reply_check.h"
#include "sensor_facts.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace qv::sim {

// The sensor's side of the protocol: its bus address, its eight holding registers (the wind
// speed and the calibration values) and the answer to every request it accepts.
class Sensor {
public:
    static constexpr std::size_t kRegisterCount = 8;
    static constexpr std::size_t kInfoLength = kDeviceInfoLength;

    struct Settings {
        std::uint8_t address = 2;
        std::optional<std::uint16_t> fixedWind; // none: a random walk
        std::string info = "QV2716E-V10";
        std::uint64_t seed = 0; // of the wind's random walk
    };

    explicit Sensor(const Settings& settings);

    std::uint8_t address() const { return address_; }

    // Whether a complete request is meant for this sensor: sent to its address, or the
    // address change sent to address 0, or the address read sent to address 250.
    bool accepts(std::span<const std::uint8_t> request) const;

    // Carries out an accepted request and returns the reply, CRC included.
    std::vector<std::uint8_t> answer(std::span<const std::uint8_t> request);

private:
    std::vector<std::uint8_t> readRegisters(std::span<const std::uint8_t> request);
    std::vector<std::uint8_t> readAddress() const;
    std::vector<std::uint8_t> writeParameter(std::span<const std::uint8_t> request);
    std::vector<std::uint8_t> changeAddress(std::span<const std::uint8_t> request);
    std::vector<std::uint8_t> deviceInfo(std::span<const std::uint8_t> request) const;
    std::uint16_t windSpeed();

    std::uint8_t address_;
    std::optional<std::uint16_t> fixedWind_;
    std::array<char, kInfoLength> info_{};
    // Register 0 holds the last wind speed read; 1 to 7 the calibration values.
    std::array<std::uint16_t, kRegisterCount> registers_{};
    // Written through 0x0A00, which no read shows: register 0 is the wind speed.
    std::uint16_t parameter0_ = 0;
    std::mt19937_64 windRandom_;
    int wind_ = 0;
};

} // namespace qv::sim
