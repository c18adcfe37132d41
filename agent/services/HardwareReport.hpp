#pragma once

// What kind of machine this is, as the account server is told: the record,
// its cleaning rules, the object that is sent and how urgently a change of
// the power situation is reported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"

namespace halvern::agent::services {

struct HardwareReport {
  struct Display {
    int64_t width = 0;
    int64_t height = 0;
    int64_t refreshHz = 0;
    bool builtIn = false;
    bool operator==(const Display&) const = default;
  };
  struct Battery {
    int64_t percent = 0;
    bool charging = false;
    bool onAdapter = false;
    // `onAdapter` defaults to `charging`.
    static Battery make(int64_t percent, bool charging, std::optional<bool> onAdapter = std::nullopt) {
      return Battery{percent, charging, onAdapter.value_or(charging)};
    }
    bool operator==(const Battery&) const = default;
  };
  struct Power {
    enum class Source { ac, battery, ups };
    Source source = Source::ac;
    std::optional<int64_t> upsPercent;
    bool operator==(const Power&) const = default;
  };
  struct PowerReading {
    std::optional<Battery> battery;
    std::optional<Power> power;
    bool operator==(const PowerReading&) const = default;
  };
  enum class PowerChange { none, level, state };

  std::string computerName;
  std::string modelName;
  std::string modelIdentifier;
  std::string chip;
  int64_t performanceCores = 0;
  int64_t efficiencyCores = 0;
  std::optional<int64_t> gpuCores;
  int64_t memoryBytes = 0;
  int64_t storageBytes = 0;
  int64_t storageFreeBytes = 0;
  std::vector<Display> displays;
  std::optional<Battery> battery;
  std::optional<Power> power;
  int64_t uptimeSeconds = 0;
  bool operator==(const HardwareReport&) const = default;

  [[nodiscard]] HardwareReport sanitized() const;
  // The 14 keys of the cleaned report; absent values as explicit nulls.
  [[nodiscard]] base::Json object() const;

  [[nodiscard]] static PowerChange batteryChange(const std::optional<Battery>& from, const std::optional<Battery>& to);
  [[nodiscard]] static PowerChange powerChange(const PowerReading& from, const PowerReading& to);
  // modelName(productName:identifier:); named apart from the field.
  [[nodiscard]] static std::string modelNameFor(const std::optional<std::string>& productName,
                                                std::string_view identifier);
};

[[nodiscard]] std::string_view sourceText(HardwareReport::Power::Source source);
[[nodiscard]] std::optional<HardwareReport::Power::Source> sourceFrom(std::string_view text);

// Drops control, format, private-use, surrogate, separator-of-line or
// paragraph, unassigned and U+FFFD scalars, trims white space, keeps 64
// scalars and trims again.
[[nodiscard]] std::string cleanedText(std::string_view text);

}  // namespace halvern::agent::services
