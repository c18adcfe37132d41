#pragma once

#include <optional>
#include <string>

#include "base/Json.hpp"
#include "viewer-protocol/TrustMode.hpp"

namespace halvern::viewer_protocol {

// The Mac's trust state as reported to one viewer in its HelloAck.
struct TrustInfo {
  TrustMode mode = TrustMode::observe;
  bool approved = false;                                     // this viewer's device is an approved device of this Mac
  bool canApprove = false;                                   // this device may approve other devices
  std::string deviceID;                                      // lower-case hex of the viewer's 32-byte device id
  std::optional<std::string> macFingerprint = std::nullopt;  // "sha-256 AA:BB:…" when given

  bool operator==(const TrustInfo&) const = default;

  [[nodiscard]] base::Json toJson() const;
  // "macFingerprint" may be missing or null; the other four are required.
  [[nodiscard]] static base::JsonResult<TrustInfo> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
