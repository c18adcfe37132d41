/*
 * Puts an abstract class between the account service and ServerLink, so that callers depend on the
 * operations and not on the link. The one implementation here passes each call straight on and
 * keeps no state besides its pointer to the link, so tokens and IDs have to be supplied on every
 * call.
 */
#pragma once

// The account server's operations the account service needs. Each is a
// coroutine on the caller's executor; failures are the server link's.

#include <memory>
#include <optional>
#include <string>

#include "HalvernHost/server/ServerLink.hpp"

namespace halvern::agent::account {

using halvern_host::server::AccountLogin;
using halvern_host::server::LinkTask;
using halvern_host::server::ServerLink;
using halvern_host::server::ServerLinkError;
using halvern_host::server::TicketKeyList;

// Strings and bodies are taken by value because a coroutine can outlive the call that made it; a
// reference could dangle after the first suspension. Implementations should keep it that way.
class AccountAPI {
 public:
  virtual ~AccountAPI() = default;
  [[nodiscard]] virtual LinkTask<AccountLogin> signIn(std::string email, std::string password,
                                                      std::optional<std::string> deviceName) = 0;
  [[nodiscard]] virtual LinkTask<std::string> accountID(std::string accountToken) = 0;
  [[nodiscard]] virtual LinkTask<ServerLink::Registration> registerMac(std::string accountToken,
                                                                       ServerLink::RegistrationBody body) = 0;
  // Never fails.
  [[nodiscard]] virtual boost::asio::awaitable<void> logout(std::string accountToken) = 0;
  // This and renew identify the caller by macID and take no account token, unlike accountID,
  // registerMac and logout.
  [[nodiscard]] virtual LinkTask<std::string> challenge(std::string macID) = 0;
  [[nodiscard]] virtual LinkTask<std::string> renew(std::string macID, ServerLink::RenewalBody body) = 0;
  [[nodiscard]] virtual LinkTask<TicketKeyList> ticketKeys() = 0;
};

// The server link as the account service's API.
class ServerLinkAccountAPI final : public AccountAPI {
 public:
  // The link must not be null, since every method uses it without a check.
  explicit ServerLinkAccountAPI(std::shared_ptr<ServerLink> link) : link_(std::move(link)) {}
  LinkTask<AccountLogin> signIn(std::string email, std::string password,
                                std::optional<std::string> deviceName) override {
    // Not a coroutine itself: it moves its arguments on and returns the link's own task, so
    // results and errors reach the caller unchanged. The other methods work the same way.
    return link_->signIn(std::move(email), std::move(password), std::move(deviceName));
  }
  LinkTask<std::string> accountID(std::string accountToken) override { return link_->accountID(std::move(accountToken)); }
  LinkTask<ServerLink::Registration> registerMac(std::string accountToken, ServerLink::RegistrationBody body) override {
    return link_->registerMac(std::move(accountToken), std::move(body));
  }
  boost::asio::awaitable<void> logout(std::string accountToken) override { return link_->logout(std::move(accountToken)); }
  LinkTask<std::string> challenge(std::string macID) override { return link_->challenge(std::move(macID)); }
  LinkTask<std::string> renew(std::string macID, ServerLink::RenewalBody body) override {
    return link_->renew(std::move(macID), std::move(body));
  }
  LinkTask<TicketKeyList> ticketKeys() override { return link_->ticketKeys(); }

 private:
  // Shared ownership keeps the link alive for as long as this object exists, even if its other
  // owners let go.
  std::shared_ptr<ServerLink> link_;
};

}  // namespace halvern::agent::account
