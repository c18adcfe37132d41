#pragma once

// Typed access to the agent's keychain items: the account, the Mac's
// registration, its identity (peer key, signing key, DTLS certificate and
// the seal binding them), the pinned ticket keys, the accepted hardware id,
// the retired approvals and the revoked ticket keys. No cached state: every
// call reads or writes the store. Reads use readOwn(), so nothing moves
// between stores here.
//
// Thread rule: callable from any thread. Read-modify-write sequences take
// the lock of their item group (identity, revoked keys), so two of them on
// the same group never lose each other's writes.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "HalvernHost/server/ServerLink.hpp"
#include "browser-webrtc/BrowserEndpoint.hpp"
#include "HalvernHost/server/TicketKeyring.hpp"
#include "agent/account/SecretStore.hpp"
#include "trust-crypto/Ed25519.hpp"

namespace halvern::agent::account {

using halvern_host::server::ServerLink;
using halvern_host::server::TicketKeyring;

struct StoredAccount {
  std::string email;
  std::optional<std::string> token;
  std::optional<std::string> id;
  bool operator==(const StoredAccount&) const = default;
  [[nodiscard]] std::string toJson() const;
  [[nodiscard]] static std::optional<StoredAccount> fromJson(base::ByteView bytes);
};

// The browser endpoint's DTLS certificate: DER and private key bytes.
using BrowserCertificate = browser_webrtc::BrowserEndpoint::Certificate;

// A failure of a vault call that can fail: the store's, or signing's.
struct VaultError {
  enum class Kind { store, signing, generating };
  Kind kind = Kind::store;
  SecretStoreError store;
  [[nodiscard]] std::string describe() const;
  bool operator==(const VaultError&) const = default;
};

template <typename T>
using VaultResult = std::expected<T, VaultError>;

class HostVault {
 public:
  enum class StoredKeyringCase { pinned, none, unusable, unreadable };
  struct StoredKeyring {
    StoredKeyringCase kind = StoredKeyringCase::none;
    std::optional<TicketKeyring> ring;  // pinned only
  };
  enum class IdentityState { kept, renewed, unreadable };
  enum class RetiredApprovalsCase { found, none, unreadable };
  struct RetiredApprovals {
    RetiredApprovalsCase kind = RetiredApprovalsCase::none;
    bool askedBefore = false;
    bool operator==(const RetiredApprovals&) const = default;
  };

  static constexpr size_t maxRevokedTicketKeys = 1024;

  using GenerateKey = std::function<Bytes()>;
  using GenerateCertificate = std::function<std::optional<BrowserCertificate>()>;

  HostVault(std::shared_ptr<SecretStore> store, GenerateKey generateKey, GenerateCertificate generateCertificate);

  // Account and registration.
  [[nodiscard]] std::optional<StoredAccount> account();
  [[nodiscard]] VaultResult<std::optional<StoredAccount>> storedAccount();
  [[nodiscard]] VaultResult<void> save(const StoredAccount& account);
  [[nodiscard]] std::optional<ServerLink::Registration> registration();
  [[nodiscard]] VaultResult<std::optional<ServerLink::Registration>> storedRegistration();
  [[nodiscard]] VaultResult<void> save(const ServerLink::Registration& registration);
  [[nodiscard]] VaultResult<void> save(const StoredAccount& account, const ServerLink::Registration& registration);
  void clearAccount();
  [[nodiscard]] std::optional<std::string> acceptedHardwareID();
  [[nodiscard]] VaultResult<void> saveAcceptedHardwareID(const std::string& id);

  // Identity.
  [[nodiscard]] VaultResult<Bytes> hostSecretKey();
  [[nodiscard]] VaultResult<std::optional<trust_crypto::Ed25519PrivateKey>> existingMacSigningKey();
  [[nodiscard]] VaultResult<trust_crypto::Ed25519PrivateKey> macSigningKey();
  [[nodiscard]] VaultResult<BrowserCertificate> dtlsCertificate();
  [[nodiscard]] IdentityState prepareIdentity(const std::optional<BrowserCertificate>& presenting);
  [[nodiscard]] VaultResult<void> discardIdentity();
  void touchAll();

  // Ticket keys.
  [[nodiscard]] VaultResult<void> save(const TicketKeyring& ring);
  [[nodiscard]] StoredKeyring storedKeyring();
  [[nodiscard]] std::optional<TicketKeyring> ticketKeyring();

  // Retired approvals and revoked ticket keys.
  [[nodiscard]] RetiredApprovals readRetiredApprovals();
  void deleteRetiredApprovals();
  [[nodiscard]] std::set<std::string> revokedTicketKeys();
  // Merges into the stored list, which keeps the newest identifiers: the
  // list is stored oldest first and the oldest go beyond 1024.
  [[nodiscard]] VaultResult<void> save(const std::set<std::string>& revokedTicketKeys);

  // The 121-byte message the identity seal signs.
  [[nodiscard]] static Bytes identityMessage(ByteView hostKey, const std::optional<BrowserCertificate>& certificate);
  // The 31-byte label of the owner's explicit choice of approval.
  [[nodiscard]] static std::string_view chosenLabel();

 private:
  [[nodiscard]] VaultResult<std::optional<Bytes>> readItem(const std::string& name);
  [[nodiscard]] VaultResult<std::optional<Bytes>> readHostKey();
  [[nodiscard]] VaultResult<std::optional<BrowserCertificate>> readCertificate();
  [[nodiscard]] VaultResult<std::optional<BrowserCertificate>> makeCertificate();
  [[nodiscard]] VaultResult<void> writeCertificate(const BrowserCertificate& certificate);
  [[nodiscard]] VaultResult<void> sealIdentity(ByteView hostKey, const std::optional<BrowserCertificate>& certificate,
                                               const trust_crypto::Ed25519PrivateKey& key);
  [[nodiscard]] std::vector<std::string> revokedList();

  std::shared_ptr<SecretStore> store_;
  GenerateKey generateKey_;
  GenerateCertificate generateCertificate_;
  std::recursive_mutex identityLock_;  // host-key, mac-key, certificate, seal, ticket keys
  std::mutex revokedLock_;
};

}  // namespace halvern::agent::account
