#pragma once

// One inbound message of the account server's WebSocket, read strictly: a
// JSON object with a text "type" and the keys its type needs. Anything else
// reads as `ignored` (its type text kept only for the log). Size and depth
// are checked on the raw bytes before parsing.

#include <optional>
#include <string>
#include <variant>

#include "HalvernHost/server/Revocation.hpp"
#include "base/Bytes.hpp"
#include "base/Json.hpp"

namespace halvern::halvern_host::server {

struct ServerMessage {
  struct Wake {
    std::string mac, broadcast;
    bool operator==(const Wake&) const = default;
  };
  struct LoadRequest {
    bool operator==(const LoadRequest&) const = default;
  };
  struct LockRequest {
    bool operator==(const LockRequest&) const = default;
  };
  struct RestartRequest {
    bool operator==(const RestartRequest&) const = default;
  };
  // "accessCode", "blockList", "accessRequest", "accessCancel", "error":
  // the whole object, for the access records to decode.
  struct Access {
    base::Json message;
    bool operator==(const Access&) const = default;
  };
  struct TrustRemove {
    std::string id, device;
    bool operator==(const TrustRemove&) const = default;
  };
  struct TrustStatement {
    std::string id, statement;
    bool operator==(const TrustStatement&) const = default;
  };
  struct Revoke {
    Revocation revocation;
  };
  struct Offer {
    std::string sid, sdp;
    std::optional<std::string> ticket;
    bool preview = false;
    bool malformedPreview = false;  // "preview" present but not true: refuse with bad_request
    bool operator==(const Offer&) const = default;
  };
  // Not a message, an unknown type, or a known type with bad keys.
  struct Ignored {
    std::optional<std::string> type;  // a text "type", at most 64 bytes, for the log
    bool operator==(const Ignored&) const = default;
  };

  using Body = std::variant<Ignored, Wake, LoadRequest, LockRequest, RestartRequest, Access, TrustRemove,
                            TrustStatement, Revoke, Offer>;
  Body body;

  static constexpr size_t maxBytes = 1 << 20;
  static constexpr int maxDepth = 32;

  [[nodiscard]] static ServerMessage read(base::ByteView bytes);
};

}  // namespace halvern::halvern_host::server
