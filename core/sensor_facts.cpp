/*
 * Joins the sensor's rates into one phrase, with the caller's separator standing before the last
 * rate only.
 */
#include "sensor_facts.h"

namespace qv {

std::string SensorRatesText(std::string_view beforeLast) {
    std::string text;
    for (std::size_t i = 0; i < kSensorRates.size(); ++i) {
        if (i > 0) {
            text += i + 1 == kSensorRates.size() ? beforeLast : std::string_view(", ");
        }
        text += std::to_string(kSensorRates[i]);
    }
    return text;
}

} // namespace qv
