#pragma once

#include <cstdint>
#include <optional>

#include "base/Json.hpp"
#include "viewer-protocol/PairState.hpp"

namespace halvern::viewer_protocol {

// The Mac's report on a running pairing. Which optional fields accompany
// which state is the sender's business; nothing here checks it.
struct PairStatus {
  PairState state = PairState::waitingForCode;
  std::optional<int64_t> triesLeft = std::nullopt;   // code entries that remain
  std::optional<int64_t> expiresIn = std::nullopt;   // whole seconds the code stays valid from this report
  std::optional<int64_t> retryAfter = std::nullopt;  // whole seconds until pairing is possible again

  bool operator==(const PairStatus&) const = default;

  [[nodiscard]] base::Json toJson() const;
  // An unknown state fails; there is no fallback case.
  [[nodiscard]] static base::JsonResult<PairStatus> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
