#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The kind of viewer; the wire text is the case name.
enum class ClientKind : uint8_t { iPhone, iPad, mac, browser };

template <>
struct WireEnum<ClientKind> {
  static constexpr std::array<std::pair<ClientKind, std::string_view>, 4> cases{{
      {ClientKind::iPhone, "iPhone"},
      {ClientKind::iPad, "iPad"},
      {ClientKind::mac, "mac"},
      {ClientKind::browser, "browser"},
  }};
};

}  // namespace halvern::viewer_protocol
