#pragma once

#include <string>
#include <string_view>

namespace halvern::host_control {

// The display form of the access number: nine ASCII characters grouped three
// by three ("123 456 789"); any other text comes back unchanged.
struct AccessCodeFormat {
  [[nodiscard]] static std::string grouped(std::string_view code);
};

}  // namespace halvern::host_control
