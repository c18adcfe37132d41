#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvern::halvern_host::engine {

// The process-wide table of display names, replaced whole and read from any
// thread under its own lock.
class DisplayNames {
 public:
  // One screen as the system lists it: its display number, when it has one
  // that fits 32 bits, and its name.
  struct Screen {
    std::optional<int64_t> number;
    std::string name;
  };

  // Replaces the table with the listed screens' names; a screen without a
  // usable number is skipped, and a later screen with the same number
  // replaces the earlier name.
  static void replace(const std::vector<Screen>& screens);
  [[nodiscard]] static std::map<uint32_t, std::string> snapshot();
  [[nodiscard]] static std::optional<std::string> nameOf(uint32_t display);
};

}  // namespace halvern::halvern_host::engine
