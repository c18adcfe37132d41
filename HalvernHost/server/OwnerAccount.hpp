#pragma once

#include <optional>
#include <string>

namespace halvern::halvern_host::server {

// Who may use owner tickets: exactly one account, any account, or nobody
// while the owner's account is not known yet.
class OwnerAccount {
 public:
  enum class Kind : uint8_t { required, unchecked, unknown };

  [[nodiscard]] static OwnerAccount required(std::string accountID) {
    return OwnerAccount(Kind::required, std::move(accountID));
  }
  [[nodiscard]] static OwnerAccount unchecked() { return OwnerAccount(Kind::unchecked, {}); }
  [[nodiscard]] static OwnerAccount unknown() { return OwnerAccount(Kind::unknown, {}); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The required account id; empty unless the kind is required.
  [[nodiscard]] const std::string& accountID() const { return accountID_; }
  // Whether an owner's ticket for the account is accepted.
  [[nodiscard]] bool accepts(const std::string& account) const {
    return kind_ == Kind::unchecked || (kind_ == Kind::required && account == accountID_);
  }

  bool operator==(const OwnerAccount&) const = default;

 private:
  OwnerAccount(Kind kind, std::string accountID) : kind_(kind), accountID_(std::move(accountID)) {}
  Kind kind_;
  std::string accountID_;
};

}  // namespace halvern::halvern_host::server
