#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// GNU dialects predefine `linux` as a macro; the case name must survive it.
#pragma push_macro("linux")
#undef linux

// The operating system a viewer runs on. JSON reads an unknown text as `other`;
// fromWireText stays strict.
enum class DevicePlatform : uint8_t { mac, iphone, ipad, windows, linux, android, chromeos, other };

template <>
struct WireEnum<DevicePlatform> {
  static constexpr std::array<std::pair<DevicePlatform, std::string_view>, 8> cases{{
      {DevicePlatform::mac, "mac"},
      {DevicePlatform::iphone, "iphone"},
      {DevicePlatform::ipad, "ipad"},
      {DevicePlatform::windows, "windows"},
      {DevicePlatform::linux, "linux"},
      {DevicePlatform::android, "android"},
      {DevicePlatform::chromeos, "chromeos"},
      {DevicePlatform::other, "other"},
  }};
  static constexpr DevicePlatform fallback = DevicePlatform::other;
};

}  // namespace halvern::viewer_protocol

#pragma pop_macro("linux")
