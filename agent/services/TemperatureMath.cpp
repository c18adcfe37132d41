/*
 * Picks sensors by name and reduces their readings to one temperature. Selection yields positions
 * in the list of names, so a caller can match them to its sensors.
 */
#include "agent/services/TemperatureMath.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace halvern::agent::services::TemperatureMath {

bool isDieSensor(std::string_view name) {
  return name.find("tdie") != std::string_view::npos || name.starts_with("pACC") || name.starts_with("eACC") ||
         name.starts_with("SOC MTR");
}

// Case is ignored for "battery" alone; "tcal" and "NAND" must match exactly.
bool isUnrelated(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("tcal") != std::string_view::npos || lower.find("battery") != std::string::npos ||
         name.starts_with("NAND");
}

std::vector<int64_t> selection(const std::vector<std::optional<std::string>>& names) {
  std::vector<int64_t> die;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] && isDieSensor(*names[i])) die.push_back(static_cast<int64_t>(i));
  }
  // A single die sensor is enough to leave all the others out.
  if (!die.empty()) return die;
  std::vector<int64_t> fallback;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!names[i] || !isUnrelated(*names[i])) fallback.push_back(static_cast<int64_t>(i));
  }
  return fallback;
}

std::optional<double> hottest(std::span<const double> values) {
  std::optional<double> max;
  for (double v : values) {
    // NaN, infinities and values outside the limits are skipped; the limits themselves pass. If
    // nothing is left, the result is none.
    if (!std::isfinite(v) || v < kSaneMin || v > kSaneMax) continue;
    max = max ? std::max(*max, v) : v;
  }
  if (!max) return std::nullopt;
  // For example, 71.26 becomes 712.6, rounds to 713 and returns as 71.3.
  return std::round(*max * 10) / 10;
}

}  // namespace halvern::agent::services::TemperatureMath
