#pragma once

// Chip temperatures without the hardware: which sensors to read and the
// hottest plausible value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::agent::services::TemperatureMath {

inline constexpr double kSaneMin = 0.1;
inline constexpr double kSaneMax = 130.0;

// Contains "tdie", or begins with "pACC", "eACC" or "SOC MTR".
[[nodiscard]] bool isDieSensor(std::string_view name);
// Contains "tcal" or "battery" (any case), or begins with "NAND".
[[nodiscard]] bool isUnrelated(std::string_view name);
// The die sensors; when there are none, every sensor that is not unrelated
// (a nameless one included). Ascending indices.
[[nodiscard]] std::vector<int64_t> selection(const std::vector<std::optional<std::string>>& names);
// The hottest plausible value, rounded to one decimal.
[[nodiscard]] std::optional<double> hottest(std::span<const double> values);

}  // namespace halvern::agent::services::TemperatureMath
