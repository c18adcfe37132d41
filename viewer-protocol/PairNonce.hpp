#pragma once

#include <string>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// Pairing: the Mac's nonce, its 32 random bytes as unpadded base64url text.
// Carried unchecked: the pairing machine decodes it strictly and refuses
// anything but 32 bytes.
struct PairNonce {
  std::string nonce;

  bool operator==(const PairNonce&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<PairNonce> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
