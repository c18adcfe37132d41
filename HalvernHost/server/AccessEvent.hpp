#pragma once

// The access records of the server link: a guest's access request, the
// owner's blocked accounts, the access events that arrive on the WebSocket,
// and the rule of the nine-digit access number. Decoding never fails
// loudly: a message or item that breaks a rule reads as nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "HalvernHost/server/AccessDecision.hpp"
#include "HalvernHost/server/SessionKind.hpp"
#include "base/Json.hpp"

namespace halvern::halvern_host::server {

struct AccessRequest {
  std::string rid;  // 32 characters 0-9 a-f
  std::string email;
  bool emailVerified = false;
  std::string device;  // cleaned; empty when absent
  SessionKind kind = SessionKind::app;
  int64_t expiresMicros = 0;  // µs since 1970
  std::optional<std::string> account;
  std::optional<std::map<std::string, std::string>> deviceInfo;  // "kind", "platform", "browser"
  std::optional<std::string> sid;
  bool emailIntl = false;
  std::optional<bool> firstRequest;
  std::optional<int64_t> accountCreatedMicros;
  bool operator==(const AccessRequest&) const = default;
};

struct BlockedAccount {
  std::string account;
  std::string email;
  int64_t sinceMicros = 0;  // µs since 1970
  bool operator==(const BlockedAccount&) const = default;

  [[nodiscard]] static std::optional<BlockedAccount> decode(const base::Json& item);
};

struct AccessEvent {
  struct Code {
    std::string code;  // always a valid access number
    bool operator==(const Code&) const = default;
  };
  struct BlockList {
    std::vector<BlockedAccount> accounts;
    bool operator==(const BlockList&) const = default;
  };
  struct Request {
    AccessRequest request;
    bool operator==(const Request&) const = default;
  };
  struct Cancel {
    std::string rid;
    AccessCancelReason reason = AccessCancelReason::canceled;
    bool operator==(const Cancel&) const = default;
  };
  struct Error {
    std::string code;
    bool operator==(const Error&) const = default;
  };
  std::variant<Code, BlockList, Request, Cancel, Error> body;
  bool operator==(const AccessEvent&) const = default;

  static constexpr size_t maxBlockListItems = 1000;

  // By the message's "type": "accessCode", "blockList", "accessRequest",
  // "accessCancel" or "error"; nothing for any other type or a broken rule.
  [[nodiscard]] static std::optional<AccessEvent> decode(const base::Json& message);
};

// The nine-digit access number: ASCII digits, no leading 0, and a Damm
// check over all nine digits of 0.
namespace HalvernNumber {
[[nodiscard]] bool isValid(std::string_view text);
}

// The e-mail rule of requests and block lists: a text, trimmed of white
// space, non-empty, at most 254 characters, with an "@" and no line break.
[[nodiscard]] std::optional<std::string> accessEmail(const base::Json& value);

}  // namespace halvern::halvern_host::server
