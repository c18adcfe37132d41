#pragma once

#include <string>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// Pairing: the viewer's commitment, 32 bytes (SHA-256 over a domain label, a
// zero byte and its nonce) as unpadded base64url text. Carried unchecked: the
// pairing machine decodes it strictly and refuses anything but 32 bytes.
struct PairStart {
  std::string commit;

  bool operator==(const PairStart&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<PairStart> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
