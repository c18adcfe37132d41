/*
 * Names the ways a session can be admitted and gives each its wire word.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The policy under which the agent admitted a session.
enum class HostPolicy : uint8_t { confirmOnMac, confirmOnPhone, unattended };

template <>
struct WireEnum<HostPolicy> {
  // The words are the wire format; renaming an enumerator must not change its word, or peers stop
  // agreeing.
  static constexpr std::array<std::pair<HostPolicy, std::string_view>, 3> cases{{
      {HostPolicy::confirmOnMac, "confirmOnMac"},
      {HostPolicy::confirmOnPhone, "confirmOnPhone"},
      {HostPolicy::unattended, "unattended"},
  }};
};

}  // namespace halvern::viewer_protocol
