#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace halvern::trust_crypto {

// How a device came to be trusted; coded in JSON as its raw text.
enum class TrustAddedBy { atMac, device, migration };

inline constexpr std::array<TrustAddedBy, 3> allTrustAddedBy{TrustAddedBy::atMac, TrustAddedBy::device,
                                                             TrustAddedBy::migration};

[[nodiscard]] constexpr std::string_view rawText(TrustAddedBy v) {
  switch (v) {
    case TrustAddedBy::atMac: return "atMac";
    case TrustAddedBy::device: return "device";
    case TrustAddedBy::migration: return "migration";
  }
  return "atMac";
}

// No value for any text but the three raw texts.
[[nodiscard]] constexpr std::optional<TrustAddedBy> trustAddedByFromRawText(std::string_view text) {
  for (TrustAddedBy v : allTrustAddedBy) {
    if (rawText(v) == text) return v;
  }
  return std::nullopt;
}

}  // namespace halvern::trust_crypto
