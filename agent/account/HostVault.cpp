/*
 * Keeps the agent's account, identity and key lists as named items in one SecretStore, and
 * verifies the signed ones before handing them out. One Ed25519 key, "mac-key", ties them
 * together: it signs the identity seal and the ticket keyring, and the retired approvals are
 * checked against it. prepareIdentity() compares the stored identity with its seal and then keeps,
 * adopts or renews the whole set; a renewal replaces that key, so signatures made with the old one
 * stop verifying. Reads that fail in the store are kept apart from missing items where the caller
 * must not mistake one for the other.
 */
#include "agent/account/HostVault.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "admission/TrustedDeviceStore.hpp"
#include "base/Base64.hpp"
#include "trust-crypto/SecureRandom.hpp"
#include "trust-crypto/Sha256.hpp"

namespace halvern::agent::account {

namespace {

using OrderedJson = nlohmann::ordered_json;
using trust_crypto::Ed25519PrivateKey;

constexpr std::string_view kIdentityLabel = "halvern/host-identity/v1\n";  // 25 bytes
constexpr std::string_view kChosenLabel = "halvern/approval-chosen/v1-----";  // 31 bytes
// The labels are part of the signed bytes, so changing one character makes stored signatures fail.
// The sizes fix the layout: 25 + 32 + 32 + 32 gives the 121 bytes of identityMessage().
static_assert(kIdentityLabel.size() == 25 && kChosenLabel.size() == 31);

// Only this kind fills in `store`; for the other kinds it stays default-built and describe() does
// not look at it.
std::unexpected<VaultError> storeError(const SecretStoreError& e) { return std::unexpected(VaultError{VaultError::Kind::store, e}); }
std::unexpected<VaultError> signingError() { return std::unexpected(VaultError{VaultError::Kind::signing, {}}); }

std::optional<base::Json> parse(base::ByteView bytes) {
  auto j = base::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// A missing key, a value that is not a string and text that does not decode all come back as
// absent, so callers need one test.
std::optional<Bytes> bytesField(const base::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return base::base64Decode(it->get_ref<const std::string&>());
}

}  // namespace

std::string VaultError::describe() const {
  switch (kind) {
    case Kind::store: return store.describe();
    case Kind::signing: return "signing failed";
    case Kind::generating: return "generating failed";
  }
  return "vault failure";
}

std::string StoredAccount::toJson() const {
  OrderedJson j = OrderedJson::object();
  j["email"] = email;
  if (token) j["token"] = *token;
  if (id) j["id"] = *id;
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// The e-mail is required. A token or id may be absent or null, but one of another type fails the
// whole account.
std::optional<StoredAccount> StoredAccount::fromJson(base::ByteView bytes) {
  const auto j = parse(bytes);
  if (!j || !j->is_object()) return std::nullopt;
  StoredAccount a;
  const auto email = j->find("email");
  if (email == j->end() || !email->is_string()) return std::nullopt;
  a.email = email->get<std::string>();
  for (auto [key, field] : {std::pair{"token", &a.token}, std::pair{"id", &a.id}}) {
    const auto it = j->find(key);
    if (it == j->end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return a;
}

// generateCertificate may be empty, as it is tested before use. generateKey is called untested, so
// it must be set, and it must return 32 bytes because readHostKey() treats any other size as no
// key.
HostVault::HostVault(std::shared_ptr<SecretStore> store, GenerateKey generateKey,
                     GenerateCertificate generateCertificate)
    : store_(std::move(store)),
      generateKey_(std::move(generateKey)),
      generateCertificate_(std::move(generateCertificate)) {}

Bytes HostVault::identityMessage(ByteView hostKey, const std::optional<BrowserCertificate>& certificate) {
  Bytes out(kIdentityLabel.begin(), kIdentityLabel.end());
  const auto append = [&](const trust_crypto::Sha256Digest& d) { out.insert(out.end(), d.begin(), d.end()); };
  append(trust_crypto::sha256(hostKey));
  if (certificate) {
    // The private key is hashed in as well, so replacing either half of the certificate breaks the
    // seal.
    append(trust_crypto::sha256(certificate->der));
    append(trust_crypto::sha256(certificate->privateKey));
  } else {
    // Zeros take the place of the two 32-byte digests, so the message stays 121 bytes long and "no
    // certificate" is itself something the seal vouches for.
    out.resize(out.size() + 64, 0);
  }
  return out;
}

std::string_view HostVault::chosenLabel() { return kChosenLabel; }

VaultResult<std::optional<Bytes>> HostVault::readItem(const std::string& name) {
  auto r = store_->readOwn(name);
  if (!r) return storeError(r.error());
  return std::move(*r);
}

// --- account and registration ------------------------------------------------

VaultResult<std::optional<StoredAccount>> HostVault::storedAccount() {
  auto r = readItem("account");
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<StoredAccount>{};
  // An item that does not parse gives a successful but empty result, the same as no item; only a
  // store failure is an error.
  return StoredAccount::fromJson(**r);
}

// Folds a store failure into "no account" too. Callers that act on absence need storedAccount() to
// tell the two apart.
std::optional<StoredAccount> HostVault::account() { return storedAccount().value_or(std::nullopt); }

VaultResult<void> HostVault::save(const StoredAccount& account) {
  const std::string text = account.toJson();
  if (auto w = store_->write(base::asBytes(text), "account"); !w) return storeError(w.error());
  return {};
}

VaultResult<std::optional<ServerLink::Registration>> HostVault::storedRegistration() {
  auto r = readItem("registration");
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<ServerLink::Registration>{};
  return ServerLink::Registration::fromJson(std::string_view(reinterpret_cast<const char*>((*r)->data()), (*r)->size()));
}

std::optional<ServerLink::Registration> HostVault::registration() {
  return storedRegistration().value_or(std::nullopt);
}

VaultResult<void> HostVault::save(const ServerLink::Registration& registration) {
  const std::string text = registration.toJson();
  if (auto w = store_->write(base::asBytes(text), "registration"); !w) return storeError(w.error());
  return {};
}

VaultResult<void> HostVault::save(const StoredAccount& account, const ServerLink::Registration& registration) {
  // The account goes first. If it fails the registration is not tried; if the registration fails,
  // the new account stays stored.
  if (auto a = save(account); !a) return a;
  return save(registration);
}

void HostVault::clearAccount() {
  // The identity items are not in this list, so the host key, signing key, certificate and seal
  // outlast the account. Failed removals are ignored.
  for (const char* name : {"account", "registration", "ticket-keys", "accepted-hardware-id"}) {
    (void)store_->remove(name);
  }
}

std::optional<std::string> HostVault::acceptedHardwareID() {
  auto r = store_->readOwn("accepted-hardware-id");
  if (!r || !*r) return std::nullopt;
  const auto& b = **r;
  return halvern_host::server::replyPrefixText(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), b.size() * 3 + 1);
}

VaultResult<void> HostVault::saveAcceptedHardwareID(const std::string& id) {
  if (auto w = store_->write(base::asBytes(id), "accepted-hardware-id"); !w) return storeError(w.error());
  return {};
}

// --- identity ----------------------------------------------------------------

VaultResult<std::optional<Bytes>> HostVault::readHostKey() {
  auto r = readItem("host-key");
  if (!r) return std::unexpected(r.error());
  // A key of the wrong size counts as absent, which makes hostSecretKey() generate a new one and
  // write over it.
  if (*r && (*r)->size() != 32) return std::optional<Bytes>{};
  return std::move(*r);
}

VaultResult<Bytes> HostVault::hostSecretKey() {
  // Held across the read and the write, so two threads that both find no key cannot store and
  // return different ones.
  std::lock_guard lock(identityLock_);
  auto stored = readHostKey();
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return std::move(**stored);
  Bytes key = generateKey_();
  if (auto w = store_->write(key, "host-key"); !w) return storeError(w.error());
  return key;
}

// Never creates a key. Code that checks old signatures uses this form, since a fresh key could not
// verify them.
VaultResult<std::optional<Ed25519PrivateKey>> HostVault::existingMacSigningKey() {
  auto r = readItem("mac-key");
  if (!r) return std::unexpected(r.error());
  if (!*r || (*r)->size() != 32) return std::optional<Ed25519PrivateKey>{};
  auto key = Ed25519PrivateKey::fromSeed(**r);
  if (!key) return std::optional<Ed25519PrivateKey>{};
  return std::optional<Ed25519PrivateKey>{std::move(*key)};
}

VaultResult<Ed25519PrivateKey> HostVault::macSigningKey() {
  std::lock_guard lock(identityLock_);
  auto existing = existingMacSigningKey();
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::move(**existing);
  const Bytes seed = trust_crypto::secureRandomBytes(32);
  // The key is built before the write, so a seed that yields no key is not stored. The item holds
  // the seed, from which later reads rebuild the same key.
  auto key = Ed25519PrivateKey::fromSeed(seed);
  if (!key) return signingError();
  if (auto w = store_->write(seed, "mac-key"); !w) return storeError(w.error());
  return std::move(*key);
}

VaultResult<std::optional<BrowserCertificate>> HostVault::readCertificate() {
  auto r = readItem("dtls-certificate");
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<BrowserCertificate>{};
  auto cert = BrowserCertificate::decode(std::string_view(reinterpret_cast<const char*>((**r).data()), (**r).size()));
  // A certificate lacking either half counts as absent, so dtlsCertificate() replaces it.
  if (!cert || cert->der.empty() || cert->privateKey.empty()) return std::optional<BrowserCertificate>{};
  return cert;
}

VaultResult<void> HostVault::writeCertificate(const BrowserCertificate& certificate) {
  const std::string text = certificate.encode();
  if (auto w = store_->write(base::asBytes(text), "dtls-certificate"); !w) return storeError(w.error());
  return {};
}

VaultResult<std::optional<BrowserCertificate>> HostVault::makeCertificate() {
  // Calling an empty std::function would throw. Having no certificate is not an error here:
  // prepareIdentity() then seals the identity with the zero-filled form, whereas dtlsCertificate()
  // reports `generating`.
  auto made = generateCertificate_ ? generateCertificate_() : std::nullopt;
  if (!made) return std::optional<BrowserCertificate>{};
  if (auto w = writeCertificate(*made); !w) return std::unexpected(w.error());
  return made;
}

VaultResult<void> HostVault::sealIdentity(ByteView hostKey, const std::optional<BrowserCertificate>& certificate,
                                          const Ed25519PrivateKey& key) {
  // Signs what it is given without reading the store. Callers must pass the very values they
  // stored, or the next prepareIdentity() finds a seal that does not match.
  auto seal = key.sign(identityMessage(hostKey, certificate));
  if (!seal) return signingError();
  if (auto w = store_->write(*seal, "identity-seal"); !w) return storeError(w.error());
  return {};
}

VaultResult<BrowserCertificate> HostVault::dtlsCertificate() {
  std::lock_guard lock(identityLock_);
  auto stored = readCertificate();
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return std::move(**stored);
  auto made = generateCertificate_ ? generateCertificate_() : std::nullopt;
  if (!made) return std::unexpected(VaultError{VaultError::Kind::generating, {}});
  if (auto w = writeCertificate(*made); !w) return std::unexpected(w.error());
  // The existing seal does not cover the new certificate, so it is signed again here. Without a
  // host key or signing key there is nothing to seal yet, and the certificate is returned as it
  // is.
  auto hostKey = readHostKey();
  if (!hostKey) return std::unexpected(hostKey.error());
  if (!*hostKey) return std::move(*made);
  auto key = existingMacSigningKey();
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::move(*made);
  if (auto s = sealIdentity(**hostKey, made, **key); !s) return std::unexpected(s.error());
  return std::move(*made);
}

HostVault::IdentityState HostVault::prepareIdentity(const std::optional<BrowserCertificate>& presenting) {
  std::lock_guard lock(identityLock_);
  // Each read runs only if the one before succeeded, and the first error is carried down the chain
  // to the single test below. A store that cannot be read therefore returns before anything is
  // removed, rather than looking like an empty one and causing a renewal.
  auto seal = readItem("identity-seal");
  auto hostKey = seal ? readHostKey() : VaultResult<std::optional<Bytes>>(std::unexpected(seal.error()));
  auto key = hostKey ? existingMacSigningKey() : VaultResult<std::optional<Ed25519PrivateKey>>(std::unexpected(hostKey.error()));
  auto cert = key ? readCertificate() : VaultResult<std::optional<BrowserCertificate>>(std::unexpected(key.error()));
  auto registration = cert ? readItem("registration") : VaultResult<std::optional<Bytes>>(std::unexpected(cert.error()));
  if (!registration) return IdentityState::unreadable;
  // Without a presented certificate there is nothing to compare; with one, the stored certificate
  // must exist and be equal.
  const bool match = !presenting || (*cert && **cert == *presenting);
  // With both items present the seal decides: a missing signing key, another certificate or a bad
  // signature falls through to renewal. So does a store with neither seal nor registration, as on
  // a first run.
  if (*seal && *hostKey) {
    if (*key && match &&
        trust_crypto::ed25519Verify((**key).publicKey(), identityMessage(**hostKey, *cert), **seal)) {
      return IdentityState::kept;
    }
  } else if (!*seal && *registration && *hostKey) {
    // Adopt what is there: an identity stored before seals existed.
    auto signing = macSigningKey();
    // macSigningKey() creates the key if it is missing. It takes identityLock_ again, which works
    // only because that mutex is recursive.
    if (!signing) return IdentityState::unreadable;
    std::optional<BrowserCertificate> certificate = *cert;
    if (!certificate && presenting) {
      if (!writeCertificate(*presenting)) return IdentityState::unreadable;
      certificate = presenting;
    } else if (!certificate) {
      auto made = makeCertificate();
      if (!made) return IdentityState::unreadable;
      certificate = *made;
    }
    if (!sealIdentity(**hostKey, certificate, *signing)) return IdentityState::unreadable;
    return IdentityState::kept;
  }
  // Renewal.
  for (const char* name :
       {"registration", "account", "identity-seal", "ticket-keys", "host-key", "mac-key", "dtls-certificate"}) {
    // The registration goes before the seal on purpose of order: were a renewal to stop with the
    // seal gone and the registration left, the next run would adopt the half-removed identity. A
    // renewal of an empty store gets through only if remove() reports success for absent names.
    if (!store_->remove(name)) return IdentityState::unreadable;
  }
  const Bytes newHostKey = generateKey_();
  if (!store_->write(newHostKey, "host-key")) return IdentityState::unreadable;
  auto signing = macSigningKey();
  if (!signing) return IdentityState::unreadable;
  std::optional<BrowserCertificate> certificate;
  if (presenting) {
    if (!writeCertificate(*presenting)) return IdentityState::unreadable;
    certificate = presenting;
  } else {
    auto made = makeCertificate();
    if (!made) return IdentityState::unreadable;
    certificate = *made;
  }
  // Written last. If an earlier step fails, there is neither seal nor registration, so the next
  // call starts the renewal over.
  if (!sealIdentity(newHostKey, certificate, *signing)) return IdentityState::unreadable;
  return IdentityState::renewed;
}

// After clearAccount() has removed the registration, the next prepareIdentity() finds neither that
// nor a seal, and renews.
VaultResult<void> HostVault::discardIdentity() {
  if (auto r = store_->remove("identity-seal"); !r) return storeError(r.error());
  return {};
}

void HostVault::touchAll() {
  for (const char* name : {"account", "registration", "host-key", "mac-key", "dtls-certificate", "ticket-keys",
                           "trusted-devices", "revoked-ticket-keys"}) {
    (void)store_->readOwn(name);
  }
}

// --- ticket keys -------------------------------------------------------------

VaultResult<void> HostVault::save(const TicketKeyring& ring) {
  // macSigningKey() locks the same mutex again below. Holding it here keeps a renewal on another
  // thread from replacing the key between signing and writing.
  std::lock_guard lock(identityLock_);
  auto key = macSigningKey();
  if (!key) return std::unexpected(key.error());
  // The signature covers sealedBytes(), not the JSON text, so key order and spacing in the stored
  // item do not affect the check in storedKeyring().
  auto seal = key->sign(ring.sealedBytes());
  if (!seal) return signingError();
  OrderedJson j = OrderedJson::object();
  j["ring"] = OrderedJson::parse(ring.toJson().dump());
  j["seal"] = base::base64Encode(*seal);
  const std::string text = j.dump();
  if (auto w = store_->write(base::asBytes(text), "ticket-keys"); !w) return storeError(w.error());
  return {};
}

// `unreadable` means that the store failed, `none` that there is no item, and `unusable` that an
// item exists but did not pass every check. Only `pinned` carries a ring.
HostVault::StoredKeyring HostVault::storedKeyring() {
  auto item = readItem("ticket-keys");
  if (!item) return {StoredKeyringCase::unreadable, {}};
  if (!*item) return {StoredKeyringCase::none, {}};
  auto key = existingMacSigningKey();
  if (!key) return {StoredKeyringCase::unreadable, {}};
  const auto j = parse(**item);
  // The contains() test is needed: operator[] on a const JSON object is undefined for a missing
  // key.
  if (!j || !j->is_object() || !j->contains("ring")) return {StoredKeyringCase::unusable, {}};
  auto ring = TicketKeyring::fromJson((*j)["ring"]);
  auto seal = bytesField(*j, "seal");
  if (!ring || !seal || !*key) return {StoredKeyringCase::unusable, {}};
  if (!trust_crypto::ed25519Verify((**key).publicKey(), ring->sealedBytes(), *seal)) {
    return {StoredKeyringCase::unusable, {}};
  }
  // A valid signature is not enough; a ring whose chain is broken is refused too.
  if (!ring->chainIsIntact()) return {StoredKeyringCase::unusable, {}};
  return {StoredKeyringCase::pinned, std::move(*ring)};
}

std::optional<TicketKeyring> HostVault::ticketKeyring() { return storedKeyring().ring; }

// --- retired approvals and revoked ticket keys -------------------------------

HostVault::RetiredApprovals HostVault::readRetiredApprovals() {
  // The answer for an item that exists but does not prove the owner was asked. Every failed check
  // after the reads ends here, so damage is not reported as `none` or `unreadable`.
  const RetiredApprovals notProven{RetiredApprovalsCase::found, false};
  auto item = readItem("trusted-devices");
  if (!item) return {RetiredApprovalsCase::unreadable, false};
  if (!*item) return {RetiredApprovalsCase::none, false};
  auto key = existingMacSigningKey();
  if (!key) return {RetiredApprovalsCase::unreadable, false};
  if (!*key) return notProven;
  const auto j = parse(**item);
  if (!j || !j->is_object()) return notProven;
  auto storeBytes = bytesField(*j, "store");
  auto seal = bytesField(*j, "seal");
  if (!storeBytes || !seal) return notProven;
  std::optional<Bytes> chosen;
  // Absent or null is acceptable at this point and matters only for mode `on`. A value that is
  // present but does not decode fails in every mode.
  if (j->contains("chosen") && !(*j)["chosen"].is_null()) {
    chosen = bytesField(*j, "chosen");
    if (!chosen) return notProven;
  }
  const Bytes& publicKey = (**key).publicKey();
  // Checked before decoding, so only bytes signed by the current key reach the decoder. An item
  // from before a renewal fails here, because the key has changed.
  if (!trust_crypto::ed25519Verify(publicKey, *storeBytes, *seal)) return notProven;
  auto decoded = admission::TrustedDeviceStore::decode(*storeBytes);
  if (!decoded) return notProven;
  switch (decoded->mode) {
    case viewer_protocol::TrustMode::observe: return notProven;
    case viewer_protocol::TrustMode::enforced: return {RetiredApprovalsCase::found, true};
    case viewer_protocol::TrustMode::on: {
      // `enforced` is proof by itself, while `on` also needs this second signature.
      if (!chosen) return notProven;
      // The label goes in front of the same store bytes, so the ordinary seal cannot be passed off
      // as the signature of a choice.
      Bytes message(kChosenLabel.begin(), kChosenLabel.end());
      message.insert(message.end(), storeBytes->begin(), storeBytes->end());
      return {RetiredApprovalsCase::found, trust_crypto::ed25519Verify(publicKey, message, *chosen)};
    }
  }
  return notProven;
}

void HostVault::deleteRetiredApprovals() { (void)store_->remove("trusted-devices"); }

// Stored order is age: oldest first. Only the newest 1024 count.
std::vector<std::string> HostVault::revokedList() {
  auto item = store_->readOwn("revoked-ticket-keys");
  if (!item || !*item) return {};
  const auto j = parse(**item);
  if (!j || !j->is_array()) return {};
  std::vector<std::string> all;
  for (const auto& entry : *j) {
    if (!entry.is_string()) return {};
    all.push_back(entry.get<std::string>());
  }
  // With 1030 entries the first 6 go. The size test keeps end() - 1024 from pointing before the
  // start of a shorter list. Trimming comes before the filter below, so fewer than 1024 may
  // remain.
  if (all.size() > maxRevokedTicketKeys) all.erase(all.begin(), all.end() - maxRevokedTicketKeys);
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (auto& id : all) {
    // The first of two equal entries stays, so an identifier keeps its oldest place: a, b, a
    // becomes a, b.
    if (id.empty() || id.size() > 64 || !seen.insert(id).second) continue;
    kept.push_back(std::move(id));
  }
  return kept;
}

std::set<std::string> HostVault::revokedTicketKeys() {
  auto list = revokedList();
  return {list.begin(), list.end()};
}

VaultResult<void> HostVault::save(const std::set<std::string>& revokedTicketKeys) {
  // Covers the read, the merge and the write; otherwise two concurrent saves could start from the
  // same list and the later write would drop the other's additions.
  std::lock_guard lock(revokedLock_);
  std::vector<std::string> list = revokedList();
  const std::set<std::string> known(list.begin(), list.end());
  for (const auto& id : revokedTicketKeys) {  // new ones join at the newest end
    // An identifier already listed keeps its place and does not become newer. New ones join in the
    // set's sorted order.
    if (!known.contains(id)) list.push_back(id);
  }
  // For example, 1020 stored and 10 new make 1030, and the 6 oldest are dropped.
  if (list.size() > maxRevokedTicketKeys) list.erase(list.begin(), list.end() - maxRevokedTicketKeys);
  const std::string text = base::Json(list).dump(-1, ' ', false, base::Json::error_handler_t::replace);
  if (auto w = store_->write(base::asBytes(text), "revoked-ticket-keys"); !w) return storeError(w.error());
  return {};
}

}  // namespace halvern::agent::account
