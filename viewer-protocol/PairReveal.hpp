#pragma once

#include <string>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// Pairing: the viewer's nonce, revealed: the 32 bytes its commitment covers, as
// unpadded base64url text. Carried unchecked: the pairing machine decodes it
// strictly and refuses anything but 32 bytes.
struct PairReveal {
  std::string nonce;

  bool operator==(const PairReveal&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<PairReveal> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
