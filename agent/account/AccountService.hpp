#pragma once

// Ties this Mac to the owner's account: signs in, registers the Mac with its
// own Ed25519 key, pins the server's ticket keys and hands the account
// session back, so that only the Mac's registration is kept. Keeps that
// registration usable afterwards (renewal by a signed challenge, the upgrade
// of Macs that still hold an account token, the one hand-over of the
// hardware id), and turns every failure into a ControlFailure.
//
// Thread rule: the coroutines run on the caller's executor and are not
// serialised against each other (the runtime runs one chain at a time); the
// only lock guards the hand-over flag. `hardwareID` may be called from any
// thread and must not call back into the service.

#include <utility>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "HostControl/ControlResult.hpp"
#include "agent/account/AccountAPI.hpp"
#include "agent/account/HostVault.hpp"
#include "base/Logger.hpp"

namespace halvern::agent::account {

using host_control::ControlFailure;

struct MacIdentity {
  std::string name;
  std::string model;
  std::string hostID;  // the peer endpoint's public key as hex
  bool operator==(const MacIdentity&) const = default;
};

// What an account operation failed with: the server's, the vault's, or a
// signing failure of our own.
struct AccountError {
  std::variant<ServerLinkError, VaultError> cause;
  [[nodiscard]] static AccountError http(int status, std::string body = {}) {
    return {ServerLinkError::http(status, std::move(body))};
  }
  [[nodiscard]] const ServerLinkError* server() const { return std::get_if<ServerLinkError>(&cause); }
  [[nodiscard]] std::string describe() const;
};

template <typename T>
using AccountTask = boost::asio::awaitable<std::expected<T, AccountError>>;

class AccountService {
 public:
  enum class HardwareIDHandover { notNeeded, accepted, notNow };
  enum class UpgradeOutcome { notNeeded, upgraded, deferred, refused, identityChanged };

  AccountService(std::shared_ptr<AccountAPI> api, std::shared_ptr<HostVault> vault,
                 std::optional<std::string> dtlsFingerprint, std::function<std::optional<std::string>()> hardwareID,
                 std::shared_ptr<base::LogSink> logSink = nullptr);

  [[nodiscard]] std::optional<StoredAccount> signedInAccount();
  [[nodiscard]] boost::asio::awaitable<std::expected<StoredAccount, ControlFailure>> signIn(std::string email,
                                                                                          std::string password,
                                                                                          MacIdentity identity);
  [[nodiscard]] boost::asio::awaitable<void> signOut();
  void forgetAccount();
  [[nodiscard]] boost::asio::awaitable<std::optional<std::string>> accountID();
  [[nodiscard]] bool holdsAccountToken();

  [[nodiscard]] boost::asio::awaitable<UpgradeOutcome> upgradeIdentity(MacIdentity identity);
  [[nodiscard]] boost::asio::awaitable<HardwareIDHandover> handOverHardwareID();
  [[nodiscard]] AccountTask<ServerLink::Registration> renewRegistration(MacIdentity identity);

  [[nodiscard]] static ControlFailure failure(const AccountError& error);
  // Status 401, whatever the body.
  [[nodiscard]] static bool isSessionRefusal(const AccountError& error);
  // Status 400 with the server error code "bad_request".
  [[nodiscard]] static bool isBadRequest(const AccountError& error);
  // Status 409 with the server error code "mac_identity_changed".
  [[nodiscard]] static bool isMacIdentityChange(const AccountError& error);

 private:
  template <typename T>
  struct Attempted {
    T value;
    std::optional<std::string> accepted;  // the hardware id the server took
  };
  // Each runs its step with the hardware id, and once more without it when
  // the server calls that a bad request.
  AccountTask<Attempted<ServerLink::Registration>> registerWithHardwareID(std::string token, MacIdentity identity,
                                                                          trust_crypto::Ed25519PrivateKey key);
  AccountTask<Attempted<std::string>> renewWithHardwareID(ServerLink::Registration registration,
                                                          trust_crypto::Ed25519PrivateKey key);
  AccountTask<ServerLink::Registration> registerStep(std::string token, MacIdentity identity,
                                                     trust_crypto::Ed25519PrivateKey key,
                                                     std::optional<std::string> hardwareID);
  AccountTask<std::string> renewStep(ServerLink::Registration registration, trust_crypto::Ed25519PrivateKey key,
                                     std::optional<std::string> hardwareID);
  // The sign-in's steps after the login; the accepted hardware id.
  AccountTask<std::optional<std::string>> registerAfterLogin(std::string token, StoredAccount account,
                                                             MacIdentity identity);
  // The upgrade's steps before the logout.
  AccountTask<void> upgradeSteps(StoredAccount account, MacIdentity identity);
  // Renews the Mac token; the hardware id the server accepted, if any.
  AccountTask<std::optional<std::string>> renewToken();
  AccountTask<TicketKeyring> fetchKeyring();
  AccountTask<ServerLink::Registration> storedRegistrationOr401();

  std::shared_ptr<AccountAPI> api_;
  std::shared_ptr<HostVault> vault_;
  std::optional<std::string> dtlsFingerprint_;
  std::function<std::optional<std::string>()> hardwareID_;
  base::Logger log_;
  std::mutex handOverLock_;
  bool handOverTried_ = false;
};

}  // namespace halvern::agent::account
