#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "HalvernHost/server/SessionKind.hpp"
#include "HalvernHost/server/SessionRole.hpp"
#include "HalvernHost/server/TicketFailure.hpp"
#include "HalvernHost/server/TicketOrigin.hpp"
#include "HalvernHost/server/TicketPermission.hpp"
#include "base/Json.hpp"
#include "viewer-protocol/TicketScope.hpp"

namespace halvern::halvern_host::server {

// A session ticket's payload: the account server's statement that one
// account may open one session on one Mac from one viewer, identified by
// its transport key (clientKey) or its DTLS fingerprint. The agent only
// reads tickets. Compared field by field.
struct Ticket {
  using Failure = TicketFailure;
  using Permission = TicketPermission;

  static constexpr int64_t maxSessionMin = 1;
  static constexpr int64_t maxSessionMax = 86'400;  // seconds
  // How many member names a payload may use; any other key is refused.
  static constexpr int fieldCount = 13;

  std::string account;
  std::string mac;
  int64_t exp = 0;  // seconds since 1970
  std::optional<std::string> fingerprint;
  std::optional<std::string> clientKey;
  std::optional<std::string> role;
  std::optional<Permission> permission;
  std::optional<std::string> grant;
  std::optional<std::string> kid;
  std::optional<std::string> sid;
  std::optional<int64_t> maxSession;  // seconds
  std::optional<bool> probe;
  viewer_protocol::TicketScope scope;

  // A guest with the ticket's grant and permission when role, permission
  // and grant are all present; otherwise the owner.
  [[nodiscard]] SessionRole sessionRole() const;
  [[nodiscard]] TicketOrigin origin() const { return {account, sid}; }
  // browser without a clientKey, app with one.
  [[nodiscard]] SessionKind kind() const { return clientKey ? SessionKind::app : SessionKind::browser; }
  [[nodiscard]] static bool inMaxSessionRange(int64_t seconds) {
    return seconds >= maxSessionMin && seconds <= maxSessionMax;
  }

  // Strict decoding of payload bytes: one flat JSON object (valid UTF-8, no
  // key twice, no nested value) read by the rules of fromJson.
  [[nodiscard]] static base::JsonResult<Ticket> decode(base::ByteView payload);
  // The strict rules on a parsed object. A rule's failure is a
  // dataCorrupted error whose description is the rule's text ("unknown
  // ticket field", "kid and sid come together", ...); a missing or
  // mistyped member gives the reader's own error.
  [[nodiscard]] static base::JsonResult<Ticket> fromJson(const base::Json& json);

  bool operator==(const Ticket&) const = default;
};

}  // namespace halvern::halvern_host::server
