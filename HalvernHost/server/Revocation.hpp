#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>

#include "HalvernHost/server/TicketOrigin.hpp"
#include "base/Json.hpp"

namespace halvern::halvern_host::server {

// The account server's withdrawal of sessions: named sessions, or every
// session of one account. Compared by value.
class Revocation {
 public:
  using Sessions = std::set<std::string>;
  struct Account {
    std::string id;
    bool operator==(const Account&) const = default;
  };

  static constexpr size_t maxIdBytes = 64;
  static constexpr size_t maxSessions = 1'000;

  [[nodiscard]] static Revocation sessions(Sessions sids) { return Revocation(std::move(sids)); }
  [[nodiscard]] static Revocation account(std::string id) { return Revocation(Account{std::move(id)}); }

  // Reads a decoded "revoke" message: {"type":"revoke","account":a} with a
  // of 1 to 64 bytes and no "sids" key, or {"type":"revoke","sids":[...]}
  // with 1 to 1,000 strings of 1 to 64 bytes each. Nothing for any other form.
  [[nodiscard]] static std::optional<Revocation> fromMessage(const base::Json& message);

  // An account revocation matches that account exactly; a sessions
  // revocation matches an origin whose sid is present and named.
  [[nodiscard]] bool matches(const TicketOrigin& origin) const;

  [[nodiscard]] const Sessions* sessionIds() const { return std::get_if<Sessions>(&value_); }
  [[nodiscard]] const Account* accountId() const { return std::get_if<Account>(&value_); }

  bool operator==(const Revocation&) const = default;

 private:
  explicit Revocation(std::variant<Sessions, Account> value) : value_(std::move(value)) {}
  std::variant<Sessions, Account> value_;
};

}  // namespace halvern::halvern_host::server
