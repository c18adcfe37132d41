/*
 * Checks how a HostVault keeps identity, account, ticket keyring and revoked keys as named items
 * in a SecretStore. Tests plant raw items with put, call the vault, and compare its answers with
 * what is then in the store they share. The Mac key ties several items together: the pinned
 * keyring is usable, and retired approvals count as asked before, only while their signatures
 * match the stored mac-key. A second kind of store holds up reads to make two saves overlap, which
 * shows that the vault reads and writes the revoked keys as one step.
 */
#include "agent/account/HostVault.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "admission/TrustedDeviceStore.hpp"
#include "agent/account/InMemorySecretStore.hpp"
#include "base/Base64.hpp"
#include "trust-crypto/SecureRandom.hpp"

namespace halvern::agent::account {
namespace {

using Case_ = HostVault::StoredKeyringCase;
using Retired = HostVault::RetiredApprovals;
using Retired_ = HostVault::RetiredApprovalsCase;
using viewer_protocol::TrustMode;

// Different seeds give unequal certificates: seed 99 gives 40 bytes of 99 and 20 bytes of 100.
BrowserCertificate certificate(uint8_t seed) { return {Bytes(40, seed), Bytes(20, static_cast<uint8_t>(seed + 1))}; }

// The marker makes a missing item readable in a failed comparison.
std::string text(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

// The vault gets its new keys and certificates from the two functions passed in. The certificate
// function counts up from 10, so a second renewal cannot yield the same certificate and go
// unnoticed.
class HostVaultTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
  uint8_t nextCertificate = 10;
  HostVault vault{store, [] { return trust_crypto::secureRandomBytes(32); },
                  [this]() -> std::optional<BrowserCertificate> { return certificate(nextCertificate++); }};

  // value() throws when the store itself fails, so this needs a working store; a missing item is
  // an empty optional.
  [[nodiscard]] std::optional<Bytes> item(const std::string& name) { return store->read(name).value(); }
  // A failed ASSERT_TRUE returns from this helper only, and the test that called it goes on.
  void put(const std::string& name, std::string_view value) { ASSERT_TRUE(store->write(base::asBytes(value), name)); }
  void put(const std::string& name, const Bytes& value) { ASSERT_TRUE(store->write(value, name)); }
  // Copies the content of the whole store, to show that a call left it unchanged.
  [[nodiscard]] std::map<std::string, Bytes> snapshot() {
    std::map<std::string, Bytes> all;
    for (const auto& k : store->keys()) all[k] = *item(k);
    return all;
  }
};

TEST_F(HostVaultTest, AnEmptyKeychainRenewsOnceThenKeeps) {
  put("account", R"({"email":"a@b"})");
  EXPECT_EQ(vault.prepareIdentity(std::nullopt), HostVault::IdentityState::renewed);
  // The account planted above is no longer listed: renewing the identity drops it.
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"dtls-certificate", "host-key", "identity-seal", "mac-key"}));
  EXPECT_EQ(item("host-key")->size(), 32u);
  EXPECT_EQ(item("identity-seal")->size(), 64u);
  const auto before = snapshot();
  EXPECT_EQ(vault.prepareIdentity(std::nullopt), HostVault::IdentityState::kept);
  EXPECT_EQ(snapshot(), before);
  // The stored certificate presented again keeps; another one renews and is kept.
  EXPECT_EQ(vault.prepareIdentity(vault.dtlsCertificate().value()), HostVault::IdentityState::kept);
  // The renewal stores the certificate presented here instead of asking the maker for one, and the
  // host key changes with it.
  EXPECT_EQ(vault.prepareIdentity(certificate(99)), HostVault::IdentityState::renewed);
  EXPECT_EQ(vault.dtlsCertificate().value(), certificate(99));
  EXPECT_NE(*item("host-key"), before.at("host-key"));
  EXPECT_EQ(vault.prepareIdentity(certificate(99)), HostVault::IdentityState::kept);
}

TEST_F(HostVaultTest, AnUnsealedRegisteredIdentityIsAdopted) {
  const Bytes hostKey(32, 7);
  put("host-key", hostKey);
  put("registration", R"({"macID":"m","macToken":"t"})");
  put("dtls-certificate", certificate(3).encode());
  // No seal exists yet, but a registration stands beside the host key, so the identity is kept and
  // the missing mac-key and seal are added. Renewing would give a registered host a new key.
  EXPECT_EQ(vault.prepareIdentity(std::nullopt), HostVault::IdentityState::kept);
  EXPECT_EQ(*item("host-key"), hostKey);
  EXPECT_EQ(vault.dtlsCertificate().value(), certificate(3));
  EXPECT_TRUE(item("mac-key"));
  EXPECT_TRUE(item("identity-seal"));
  EXPECT_EQ(vault.prepareIdentity(std::nullopt), HostVault::IdentityState::kept);
  // Without its seal and registration the next call renews.
  ASSERT_TRUE(vault.discardIdentity());
  ASSERT_TRUE(store->remove("registration"));
  EXPECT_EQ(vault.prepareIdentity(std::nullopt), HostVault::IdentityState::renewed);
}

TEST_F(HostVaultTest, KeysOfTheWrongLengthCountAsAbsent) {
  // One byte to either side of 32 is enough to disqualify a key.
  for (size_t length : {31u, 33u}) {
    SCOPED_TRACE(length);
    put("host-key", Bytes(length, 1));
    // hostSecretKey stores a new key in place of the bad one, so asking for the key can write.
    const Bytes key = vault.hostSecretKey().value();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(*item("host-key"), key);
  }
  put("mac-key", Bytes(31, 1));
  // value() succeeds here, so the short key is reported as no key and not as a store error.
  EXPECT_FALSE(vault.existingMacSigningKey().value());
}

// A failing store must not look like an empty one, or prepareIdentity would renew an identity that
// is only out of reach. storedAccount passes the error on, while account turns it into no account.
TEST_F(HostVaultTest, AFailingStoreIsUnreadable) {
  store->failure = SecretStoreError{SecretStoreError::interactionNotAllowed};
  EXPECT_EQ(vault.prepareIdentity(std::nullopt), HostVault::IdentityState::unreadable);
  EXPECT_FALSE(vault.storedAccount());
  EXPECT_EQ(vault.account(), std::nullopt);
  EXPECT_EQ(vault.acceptedHardwareID(), std::nullopt);
  EXPECT_EQ(vault.storedKeyring().kind, Case_::unreadable);
  EXPECT_EQ(vault.readRetiredApprovals(), (Retired{Retired_::unreadable, false}));
  EXPECT_TRUE(vault.revokedTicketKeys().empty());
  // There is no result to compare for these two calls, but an exception from either would fail the
  // test.
  vault.clearAccount();
  vault.touchAll();
}

TEST_F(HostVaultTest, AccountItems) {
  put("account", "{not json");
  EXPECT_EQ(vault.account(), std::nullopt);
  // Text that does not parse is no error: the outer result holds a value and the optional inside
  // it is empty.
  EXPECT_EQ(vault.storedAccount().value(), std::nullopt);
  ASSERT_TRUE(vault.save(StoredAccount{"a@b", std::nullopt, std::nullopt}));
  // Unset fields are left out of the JSON, not written as null.
  EXPECT_EQ(text(item("account")), R"({"email":"a@b"})");
  ASSERT_TRUE(vault.save(StoredAccount{"a@b", "tok", "id1"}, ServerLink::Registration{"m", "t"}));
  EXPECT_EQ(vault.account(), (StoredAccount{"a@b", "tok", "id1"}));
  EXPECT_EQ(vault.registration(), (ServerLink::Registration{"m", "t"}));
  ASSERT_TRUE(vault.saveAcceptedHardwareID("hw-1"));
  put("host-key", Bytes(32, 1));
  vault.clearAccount();
  // Clearing removes the account, the registration and the accepted hardware id, and leaves the
  // host key alone.
  EXPECT_EQ(store->keys(), std::vector<std::string>{"host-key"});
  put("accepted-hardware-id", Bytes{'a', 0xFF});
  // The byte 0xFF cannot occur in UTF-8. It is read as U+FFFD, the three bytes EF BF BD, and the
  // item is not refused.
  EXPECT_EQ(vault.acceptedHardwareID(), "a\xEF\xBF\xBD");
}

TEST_F(HostVaultTest, PinnedKeyringIsSealedWithTheMacKey) {
  EXPECT_EQ(vault.storedKeyring().kind, Case_::none);
  const auto key = trust_crypto::Ed25519PrivateKey::generate().value();
  // Only the public half goes into the ring.
  const TicketKeyring ring(*trust_crypto::Ed25519PublicKey::fromRaw(key.publicKey()));
  ASSERT_TRUE(vault.save(ring));
  EXPECT_TRUE(item("mac-key"));  // made first
  const auto stored = vault.storedKeyring();
  EXPECT_EQ(stored.kind, Case_::pinned);
  EXPECT_EQ(stored.ring, ring);
  // A seal by another Mac key, or no Mac key: unusable.
  const auto macKey = *item("mac-key");
  put("mac-key", trust_crypto::secureRandomBytes(32));
  // Unusable is not the same as none: an item is there but cannot be confirmed. The ring item is
  // unchanged, only the key it is checked against.
  EXPECT_EQ(vault.storedKeyring().kind, Case_::unusable);
  ASSERT_TRUE(store->remove("mac-key"));
  EXPECT_EQ(vault.storedKeyring().kind, Case_::unusable);
  // With the right key back, the next refusal comes from the content of the item alone.
  put("mac-key", macKey);
  put("ticket-keys", "[]");
  EXPECT_EQ(vault.storedKeyring().kind, Case_::unusable);
}

TEST_F(HostVaultTest, RetiredApprovalsNeedTheMacKeysSeal) {
  EXPECT_EQ(vault.readRetiredApprovals(), (Retired{Retired_::none, false}));
  // macSigningKey makes and stores a key when there is none, so what is signed with it matches the
  // mac-key item.
  const auto key = vault.macSigningKey().value();
  const auto other = trust_crypto::Ed25519PrivateKey::generate().value();
  // Builds a stored item. The seal signs the store's bytes, and "chosen" signs the label followed
  // by those bytes, so a seal cannot pass for a chosen signature. With chosenOverOtherStore the
  // label is signed together with the single byte x, which gives a genuine signature for the wrong
  // store.
  const auto sealed = [&](TrustMode mode, const trust_crypto::Ed25519PrivateKey& by, std::optional<std::string> label,
                          bool chosenOverOtherStore = false) {
    const admission::TrustedDeviceStore s("acct", "mac", "00ff", mode, admission::TrustedDeviceStore::DevicePrompt{});
    const Bytes bytes = s.encoded().value();
    base::Json j{{"store", base::base64Encode(bytes)}, {"seal", base::base64Encode(by.sign(bytes).value())}};
    if (label) {
      Bytes message(label->begin(), label->end());
      const Bytes over = chosenOverOtherStore ? Bytes{'x'} : bytes;
      message.insert(message.end(), over.begin(), over.end());
      j["chosen"] = base::base64Encode(by.sign(message).value());
    }
    return j.dump();
  };
  const std::string label(HostVault::chosenLabel());
  struct Case {
    const char* name;
    std::string item;
    bool askedBefore;
  };
  // Each case is found, even the one that is not JSON. askedBefore needs a good seal first; then
  // enforced is enough by itself, on also needs a chosen signature over this very store, and
  // observe does not count even with one.
  const Case cases[] = {
      {"sealed by another key", sealed(TrustMode::enforced, other, std::nullopt), false},
      {"enforced", sealed(TrustMode::enforced, key, std::nullopt), true},
      {"enforced with chosen", sealed(TrustMode::enforced, key, label), true},
      {"on with chosen", sealed(TrustMode::on, key, label), true},
      {"on without chosen", sealed(TrustMode::on, key, std::nullopt), false},
      {"on, chosen without the label", sealed(TrustMode::on, key, ""), false},
      {"on, chosen over another store", sealed(TrustMode::on, key, label, true), false},
      {"observe with chosen", sealed(TrustMode::observe, key, label), false},
      {"not json", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("trusted-devices", c.item);
    EXPECT_EQ(vault.readRetiredApprovals(), (Retired{Retired_::found, c.askedBefore}));
  }
  put("trusted-devices", sealed(TrustMode::enforced, key, std::nullopt));
  ASSERT_TRUE(store->remove("mac-key"));
  // Without the key no seal can be checked, so the item that gave true before now gives false, but
  // it is still found.
  EXPECT_EQ(vault.readRetiredApprovals(), (Retired{Retired_::found, false}));
  vault.deleteRetiredApprovals();
  EXPECT_EQ(vault.readRetiredApprovals(), (Retired{Retired_::none, false}));
}

// Padding to five digits makes text order equal number order: 7 gives k00007 and 1499 gives
// k01499.
std::string id(int n) { return fmt::format("k{:05}", n); }

TEST_F(HostVaultTest, RevokedKeysKeepTheNewestWithinTheLimit) {
  // Stored oldest first: of 1500, the newest 1024 count.
  std::vector<std::string> stored;
  for (int n = 0; n < 1500; ++n) stored.push_back(id(n));
  put("revoked-ticket-keys", base::Json(stored).dump());
  auto got = vault.revokedTicketKeys();
  EXPECT_EQ(got.size(), 1024u);
  // 1500 - 1024 = 476 entries fall away, k00000 to k00475, so k00476 is the oldest one kept.
  EXPECT_FALSE(got.contains(id(475)));
  EXPECT_TRUE(got.contains(id(476)));
  EXPECT_TRUE(got.contains(id(1499)));

  // Length limits on reading: 1 to 64 bytes.
  put("revoked-ticket-keys", base::Json({std::string(64, 'a'), std::string(65, 'b'), ""}).dump());
  // An entry of the wrong length is skipped by itself; the rest of the list still counts.
  EXPECT_EQ(vault.revokedTicketKeys(), std::set<std::string>{std::string(64, 'a')});

  // Saving past the limit drops the oldest, never what was just learnt.
  put("revoked-ticket-keys", base::Json(std::vector<std::string>(stored.begin(), stored.begin() + 1024)).dump());
  // 1024 stored and 2 new make 1026, so the two oldest, k00000 and k00001, have to go. Both new
  // names sort before the k ids, so trimming in sorted order would lose exactly these.
  ASSERT_TRUE(vault.save(std::set<std::string>{"a-new", "b-new"}));
  got = vault.revokedTicketKeys();
  EXPECT_EQ(got.size(), 1024u);
  EXPECT_TRUE(got.contains("a-new"));
  EXPECT_TRUE(got.contains("b-new"));
  EXPECT_FALSE(got.contains(id(0)));
  EXPECT_FALSE(got.contains(id(1)));
  EXPECT_TRUE(got.contains(id(2)));

  // An empty save rewrites the filtered list.
  put("revoked-ticket-keys", base::Json({"x", std::string(65, 'b')}).dump());
  ASSERT_TRUE(vault.save(std::set<std::string>{}));
  // Nothing was added, but the save writes back what reading let through, so the 65-byte entry is
  // gone from the store.
  EXPECT_EQ(text(item("revoked-ticket-keys")), R"(["x"])");
}

// Holds each read of the revoked keys until a second read arrives (or a
// while has passed): without the vault's lock both saves read the same
// old list and one of them is lost.
class MeetingStore final : public SecretStore {
 public:
  std::expected<std::optional<Bytes>, SecretStoreError> read(const std::string& name) override {
    if (name == "revoked-ticket-keys") {
      std::unique_lock lock(mutex_);
      ++readers_;
      changed_.notify_all();
      // Waiting gives up the mutex, which lets a second reader in to raise the count. When the
      // vault's lock keeps that reader out, the first one goes on after 300 ms instead of hanging.
      changed_.wait_for(lock, std::chrono::milliseconds(300), [&] { return readers_ >= 2; });
    }
    return inner.read(name);
  }
  std::expected<void, SecretStoreError> write(ByteView bytes, const std::string& name) override {
    return inner.write(bytes, name);
  }
  std::expected<void, SecretStoreError> remove(const std::string& name) override { return inner.remove(name); }
  InMemorySecretStore inner;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Never goes down, so once two reads have come, later ones pass without waiting.
  int readers_ = 0;
};

// With the lock, one save finishes its read, wait and write alone, and the other then reads a list
// that already holds the first key.
TEST(HostVaultConcurrencyTest, ConcurrentRevocationSavesKeepBoth) {
  auto store = std::make_shared<MeetingStore>();
  HostVault vault(store, [] { return Bytes(32, 1); }, [] { return std::nullopt; });
  std::thread a([&] { EXPECT_TRUE(vault.save(std::set<std::string>{"a"})); });
  std::thread b([&] { EXPECT_TRUE(vault.save(std::set<std::string>{"b"})); });
  // Both saves must be complete before the list is read, and the threads use the vault by
  // reference, so they have to end before it does.
  a.join();
  b.join();
  EXPECT_EQ(vault.revokedTicketKeys(), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace halvern::agent::account
