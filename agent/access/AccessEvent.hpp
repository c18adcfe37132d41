#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "HalvernHost/server/SessionKind.hpp"
#include "HostControl/Date.hpp"

namespace halvern::agent::access {

using host_control::Date;

// Another person's request for access, as the account server sent it.
struct AccessRequest {
  std::string rid;
  std::string email;
  bool emailVerified = false;
  std::string device;  // the device's name
  halvern_host::server::SessionKind kind = halvern_host::server::SessionKind::app;
  Date expires = 0;
  std::optional<std::string> account;
  std::optional<std::map<std::string, std::string>> deviceInfo;
  std::optional<std::string> sid;
  bool emailIntl = false;
  std::optional<bool> firstRequest;
  std::optional<Date> accountCreated;

  bool operator==(const AccessRequest&) const = default;
};

struct BlockedAccount {
  std::string account;
  std::string email;
  Date since = 0;
  bool operator==(const BlockedAccount&) const = default;
};

enum class AccessCancelReason { canceled, expired, ended };

// What the server link delivers about access, one case at a time.
struct AccessEvent {
  struct Code {
    std::string code;
  };
  struct BlockList {
    std::vector<BlockedAccount> accounts;
  };
  struct Request {
    AccessRequest request;
  };
  struct Cancel {
    std::string rid;
    AccessCancelReason reason = AccessCancelReason::canceled;
  };
  struct Error {
    std::string text;
  };
  std::variant<Code, BlockList, Request, Cancel, Error> body;
};

}  // namespace halvern::agent::access
