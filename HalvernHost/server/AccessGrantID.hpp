#pragma once

#include <string_view>

namespace halvern::halvern_host::server {

// The rule on guest grant ids.
struct AccessGrantID {
  static constexpr size_t length = 32;
  // Exactly 32 bytes, each 0-9 or a-f (upper case is refused).
  [[nodiscard]] static bool isValid(std::string_view text);
};

}  // namespace halvern::halvern_host::server
