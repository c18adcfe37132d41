#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/Json.hpp"
#include "viewer-protocol/PairingMethod.hpp"
#include "viewer-protocol/PairingPurpose.hpp"

namespace halvern::viewer_protocol {

// The Mac's request that the viewer pair. Carried unchecked: the viewer
// refuses a version other than 1, reads an owner request without `methods` as
// [atMac], and an empty list as no method at all.
struct PairingRequired {
  static constexpr int64_t version = 1;

  int64_t v = version;
  PairingPurpose purpose = PairingPurpose::owner;
  std::optional<std::vector<PairingMethod>> methods = std::nullopt;  // in the Mac's order; absent and empty differ
  std::optional<int64_t> retryAfter = std::nullopt;                  // whole seconds until at-Mac pairing opens again

  bool operator==(const PairingRequired&) const = default;

  [[nodiscard]] base::Json toJson() const;
  // An unknown method anywhere in "methods" fails the whole record.
  [[nodiscard]] static base::JsonResult<PairingRequired> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
