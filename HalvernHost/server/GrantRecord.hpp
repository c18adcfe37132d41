#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HalvernHost/server/SessionKind.hpp"
#include "HalvernHost/server/TicketPermission.hpp"

namespace halvern::halvern_host::server {

// The live guest grants, as the ticket verifier consults them; implemented
// by the access manager, which guards its own state. admits() is called
// synchronously from TicketVerifier::verify on the verifying thread, from
// any number of threads at once; it may call anything except back into
// the verifier that is calling it (a verifier holds no lock, so that only
// would recurse).
class GrantRecord {
 public:
  virtual ~GrantRecord() = default;
  // Whether a live guest grant `grant` covers a ticket of this account,
  // server session id, permission and kind at `nowMicros` (µs since 1970).
  [[nodiscard]] virtual bool admits(std::string_view grant, std::string_view account,
                                    const std::optional<std::string>& sid, TicketPermission permission,
                                    SessionKind kind, int64_t nowMicros) const = 0;
};

}  // namespace halvern::halvern_host::server
