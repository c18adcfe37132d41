#pragma once

#include <cstdint>
#include <string>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// A browser viewer's proof that it holds its device identity key, bound to
// the Mac and to this connection. Carried unchecked: `key` and `sig` are
// unpadded base64url text (a 65-byte P-256 point, a 64-byte raw signature)
// that the verifier decodes and checks.
struct DeviceProof {
  std::string key;
  int64_t iat = 0;  // issue time, whole seconds since 1970-01-01 00:00 UTC
  std::string sig;

  bool operator==(const DeviceProof&) const = default;

  [[nodiscard]] base::Json toJson() const;
  // All three keys required; "iat" must be a whole number that fits int64.
  [[nodiscard]] static base::JsonResult<DeviceProof> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
