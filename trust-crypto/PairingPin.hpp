#pragma once

#include <optional>
#include <string>

#include "base/Bytes.hpp"

namespace halvern::trust_crypto {

// A Mac that an approving device names in a pair-from-device transcript.
// Nothing is checked until a transcript is built.
struct PairingPin {
  std::string macID;                                      // at most 64 bytes
  base::Bytes hostID;                          // 32 bytes
  std::optional<base::Bytes> macFingerprint;  // 32 bytes when known

  bool operator==(const PairingPin&) const = default;
};

}  // namespace halvern::trust_crypto
