/*
 * Exercises TrustedDeviceStore along the ways its list changes: adding at the Mac, applying a
 * statement signed by a device already on the list, removing, renaming, pruning and reconciling
 * with a stored copy. Tests start from emptyStore or storeWithVoucher; the latter holds one
 * approver, seed 1, whose key signs what statement() builds by default. An add, a removal, a
 * rename and an applied statement each raise listSeq by one, while sightings, touches and refusals
 * leave it alone. Times are passed in as arguments, so limits can be tested to the second or the
 * microsecond. Several refusal tests compare the whole store with a copy taken beforehand, so even
 * a partial change would fail.
 */
#include "admission/TrustedDeviceStore.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "admission/tests/AdmissionFixtures.hpp"
#include "trust-crypto/Hex.hpp"

namespace halvern::admission {
namespace {

using testing::appDevice;
using testing::appIdentity;
using testing::appKey;
using testing::at;
using testing::browserDevice;
using testing::browserIdentity;
using trust_crypto::Hex;
using trust_crypto::TrustAddedBy;
using trust_crypto::TrustFormatError;
using trust_crypto::TrustIdentity;
using trust_crypto::TrustStatement;
using base::Bytes;
using viewer_protocol::TrustMode;
using Store = TrustedDeviceStore;
using Rejection = Store::StatementRejection;

constexpr int64_t kNow = 1'780'000'000;  // seconds since 1970
// The store holds this key as hex while a statement carries the raw bytes, so the two forms must
// describe the same 32 bytes or apply answers wrongMac.
const Bytes kHostKey(32, 0x42);

// listSeq starts at 0 here, which is why tests expect exactly 1 after a single add.
Store emptyStore() { return Store("acct", "mac-1", Hex::encode(kHostKey), TrustMode::on, Store::DevicePrompt::pending); }

// A store that trusts the app device of seed 1, which may approve others.
Store storeWithVoucher() {
  // This add already brings listSeq to 1 and takes one of the 32 places. Tests built on this store
  // count from there: a fill of 31 makes it full, and one more change gives listSeq 2.
  Store s = emptyStore();
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
  // used in a function that returns a Store.
  EXPECT_EQ(s.add(appIdentity(1), appDevice(), "voucher", TrustAddedBy::atMac, std::nullopt, std::nullopt, at(kNow - 100)),
            Store::AddResult::added);
  return s;
}

// Builds a statement in which the device of signerSeed vouches for newDevice. The defaults match
// storeWithVoucher, so a test passes only the argument it wants to be wrong. The nonce is fixed,
// so equal arguments give a statement with the same id, which the replay cases rely on.
TrustStatement statement(const TrustIdentity& newDevice, int64_t iat, uint8_t signerSeed = 1,
                         std::string macID = "mac-1", Bytes hostID = kHostKey, uint8_t nonceByte = 7) {
  // The descriptor "new" differs from the plain appDevice() used elsewhere, so a test can tell
  // that the stored descriptor came from the statement.
  return TrustStatement::sign(std::move(macID), std::move(hostID), appDevice("new"), newDevice,
                              static_cast<uint64_t>(iat), Bytes(16, nonceByte), appKey(signerSeed))
      .value();
}

// Adds count app devices with consecutive seeds. The range must not touch a seed the test uses
// otherwise, or the add is a duplicate and the assertion stops the loop early. With firstSeed 100
// and count 32 the seeds are 100 to 131, clear of the low seeds and within uint8_t.
void fill(Store& s, int count, uint8_t firstSeed) {
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(s.add(appIdentity(static_cast<uint8_t>(firstSeed + i)), appDevice(), "", TrustAddedBy::atMac,
                    std::nullopt, std::nullopt, at(kNow)),
              Store::AddResult::added);
  }
}

TEST(TrustedDeviceStoreTest, AddRecordsTheDeviceAsGiven) {
  struct Case {
    const char* name;
    TrustIdentity identity;
    std::optional<bool> canApprove;
    // What the store should hold after canApprove is resolved. An app may approve unless told
    // otherwise, while a browser may not, even when the caller passes true.
    bool storedCanApprove;
  };
  const Case cases[] = {
      {"app, absent", appIdentity(2), std::nullopt, true},
      {"app, true", appIdentity(2), true, true},
      {"app, false", appIdentity(2), false, false},
      {"browser, true", browserIdentity(3), true, false},
      {"browser, absent", browserIdentity(3), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s = emptyStore();
    ASSERT_EQ(s.add(c.identity, appDevice("m"), "Label", TrustAddedBy::migration, "00000000000000aa", c.canApprove,
                    at(kNow)),
              Store::AddResult::added);
    ASSERT_EQ(s.devices.size(), 1u);
    const auto& d = s.devices[0];
    EXPECT_EQ(d.id, c.identity.deviceIDHex());
    EXPECT_EQ(d.kind, c.identity.kind());
    EXPECT_EQ(d.identity, c.identity.base64URL());
    EXPECT_EQ(d.device, appDevice("m"));
    EXPECT_EQ(d.label, "Label");
    EXPECT_EQ(d.addedAt, at(kNow));
    EXPECT_EQ(d.addedBy, TrustAddedBy::migration);
    EXPECT_EQ(d.voucher, "00000000000000aa");
    EXPECT_EQ(d.canApprove, c.storedCanApprove);
    EXPECT_FALSE(d.lastUsedAt);
    EXPECT_EQ(s.listSeq, 1u);
    // The stored base64url text must turn back into the same identity, since the record keeps the
    // text and not the key object.
    EXPECT_EQ(d.trustIdentity(), c.identity);
  }
}

TEST(TrustedDeviceStoreTest, AddRefusesDuplicatesWhenFullAndLabelsATrustListWouldRefuse) {
  const std::string decomposed = "Cafe\xCC\x81";  // e + combining acute
  struct Case {
    const char* name;
    // Prepares the store before the add under test, for example by filling it or by adding the
    // same identity first.
    std::function<void(Store&)> before;
    std::string label;
    Store::AddResult result;
    // The label expected after a successful add; it is not checked for the refused rows, which
    // leave it empty.
    std::string storedLabel;
  };
  // The limit of 64 bytes applies to the composed form, not to the input. A decomposed é takes 3
  // bytes and a composed one 2, so 62 letters plus é come in as 65 bytes and are stored as 64,
  // while 63 letters plus é still need 65 and are refused. A duplicate is decided by identity
  // alone: the first row differs in both descriptor and label.
  const Case cases[] = {
      {"duplicate with another descriptor and label",
       [](Store& s) { (void)s.add(appIdentity(2), browserDevice(), "x", TrustAddedBy::atMac, {}, {}, at(1)); }, "y",
       Store::AddResult::duplicate, ""},
      {"full at 32", [](Store& s) { fill(s, 32, 100); }, "z", Store::AddResult::full, ""},
      {"31 leave room", [](Store& s) { fill(s, 31, 100); }, "z", Store::AddResult::added, "z"},
      {"decomposed is stored composed", [](Store&) {}, decomposed, Store::AddResult::added, "Caf\xC3\xA9"},
      {"64 bytes", [](Store&) {}, std::string(64, 'a'), Store::AddResult::added, std::string(64, 'a')},
      {"65 bytes", [](Store&) {}, std::string(65, 'a'), Store::AddResult::invalidLabel, ""},
      // 63 ASCII bytes and a decomposed é: 66 bytes as given, 65 composed.
      {"over 64 once composed", [](Store&) {}, std::string(63, 'a') + "e\xCC\x81", Store::AddResult::invalidLabel, ""},
      // 62 and a decomposed é: 65 as given, 64 composed.
      {"fits only once composed", [](Store&) {}, std::string(62, 'a') + "e\xCC\x81", Store::AddResult::added,
       std::string(62, 'a') + "\xC3\xA9"},
      {"tab", [](Store&) {}, "my\tphone", Store::AddResult::invalidLabel, ""},
      {"C1 control", [](Store&) {}, "x\xC2\x85", Store::AddResult::invalidLabel, ""},
      {"not UTF-8", [](Store&) {}, "\xC3\x28", Store::AddResult::invalidLabel, ""},
      {"empty", [](Store&) {}, "", Store::AddResult::added, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s = emptyStore();
    c.before(s);
    const Store before = s;
    const auto result = s.add(appIdentity(2), appDevice(), c.label, TrustAddedBy::atMac, {}, {}, at(kNow));
    EXPECT_EQ(result, c.result);
    if (result == Store::AddResult::added) {
      EXPECT_EQ(s.listSeq, before.listSeq + 1);
      EXPECT_EQ(s.devices.back().label, c.storedLabel);
      // A stored label is always one a trust list accepts.
      EXPECT_TRUE(s.listEntries());
    } else {
      // A refused add must leave nothing behind: no list change, no new sequence number and no
      // altered label on the existing device.
      EXPECT_EQ(s, before);
    }
  }
}

TEST(TrustedDeviceStoreTest, AddingAnObservedDeviceDropsItsObservedEntry) {
  Store s = emptyStore();
  // Three sightings with the target in the middle show that only the matching entry goes and that
  // the other two keep their order.
  s.recordObserved(appIdentity(2), std::nullopt, at(kNow - 10));
  s.recordObserved(appIdentity(3), std::nullopt, at(kNow - 9));
  s.recordObserved(appIdentity(4), std::nullopt, at(kNow - 8));
  ASSERT_EQ(s.add(appIdentity(3), appDevice(), "", TrustAddedBy::atMac, {}, {}, at(kNow)), Store::AddResult::added);
  ASSERT_EQ(s.observed.size(), 2u);
  EXPECT_EQ(s.observed[0].id, appIdentity(2).deviceIDHex());
  EXPECT_EQ(s.observed[1].id, appIdentity(4).deviceIDHex());
  // Only the add counts as a list change; the three sightings before it did not raise the
  // sequence.
  EXPECT_EQ(s.listSeq, 1u);
}

TEST(TrustedDeviceStoreTest, RemoveLeavesOneTombstoneWithTheLatestTime) {
  Store s = storeWithVoucher();
  const std::string id = appIdentity(1).deviceIDHex();
  // Removing an id that is not on the list must not create a tombstone, as that would block
  // statements for a device that was never trusted here.
  EXPECT_EQ(s.remove("0000000000000000", at(kNow)), Store::RemoveResult::unknown);
  EXPECT_TRUE(s.tombstones.empty());
  EXPECT_EQ(s.listSeq, 1u);

  EXPECT_EQ(s.remove(id, at(kNow)), Store::RemoveResult::removed);
  // A tombstone does not stop a direct add at the Mac; the tombstone rows in StatementChecks show
  // it stopping statements issued no later than the removal.
  ASSERT_EQ(s.add(appIdentity(1), appDevice(), "", TrustAddedBy::atMac, {}, {}, at(kNow + 5)), Store::AddResult::added);
  EXPECT_EQ(s.remove(id, at(kNow + 10)), Store::RemoveResult::removed);
  ASSERT_EQ(s.tombstones.size(), 1u);
  // The second removal replaces the time of the first instead of adding an entry. Keeping the
  // earlier time would let a statement issued between kNow and kNow + 10 bring the device back.
  EXPECT_EQ(s.tombstones[0], (Store::Tombstone{id, at(kNow + 10)}));
  EXPECT_TRUE(s.devices.empty());
  // Add, remove, add, remove: four changes, with the unknown id not counted.
  EXPECT_EQ(s.listSeq, 4u);
}

TEST(TrustedDeviceStoreTest, StatementChecks) {
  const TrustIdentity newcomer = appIdentity(9);
  struct Case {
    const char* name;
    // Changes the store after the voucher was added, so devices[0] is always the signer that the
    // rows alter.
    std::function<void(Store&)> before;
    std::function<TrustStatement()> make;
    Store::StatementResult result;
  };
  const auto ok = [&] { return statement(newcomer, kNow); };
  // Each row breaks one condition or sits on its edge. A tombstone blocks a statement issued at or
  // before the removal: removal at kNow - 50 rejects an issue time of kNow - 50, while removal at
  // kNow - 51 lets it through. A remembered statement blocks only until its expiry passes. The
  // full row counts the voucher, so 31 more devices make 32.
  const Case cases[] = {
      {"valid", [](Store&) {}, ok, Store::StatementResult::applied()},
      // Issue time: 30 days back and 600 s ahead are both inside.
      {"exactly 30 days old", [](Store&) {}, [&] { return statement(newcomer, kNow - 2'592'000); },
       Store::StatementResult::applied()},
      {"a second older", [](Store&) {}, [&] { return statement(newcomer, kNow - 2'592'001); },
       Store::StatementResult::rejected(Rejection::stale)},
      {"600 s ahead", [](Store&) {}, [&] { return statement(newcomer, kNow + 600); }, Store::StatementResult::applied()},
      {"601 s ahead", [](Store&) {}, [&] { return statement(newcomer, kNow + 601); },
       Store::StatementResult::rejected(Rejection::stale)},
      {"another Mac, bad signature too", [](Store&) {},
       [&] {
         auto s = statement(newcomer, kNow, 1, "mac-2");
         Bytes sig = s.signature();
         // Both the Mac and the signature are wrong here, so the expected wrongMac shows that the
         // address is checked before the signature.
         sig[0] ^= 1;
         // sign would produce a matching signature, so the statement is put together again from
         // its parts with the altered one. make does not verify it; that is left to apply.
         return TrustStatement::make(s.operation(), s.macID(), s.hostID(), s.device(), s.identity(), s.iat(),
                                     s.nonce(), s.signer(), sig)
             .value();
       },
       Store::StatementResult::rejected(Rejection::wrongMac)},
      {"another host", [](Store&) {}, [&] { return statement(newcomer, kNow, 1, "mac-1", Bytes(32, 0x43)); },
       Store::StatementResult::rejected(Rejection::wrongMac)},
      {"store host id not hex", [](Store& s) { s.hostID = "not hex"; }, ok,
       Store::StatementResult::rejected(Rejection::wrongMac)},
      {"unknown signer", [](Store&) {}, [&] { return statement(newcomer, kNow, 5); },
       Store::StatementResult::rejected(Rejection::signer)},
      {"signer may not approve", [](Store& s) { s.devices[0].canApprove = false; }, ok,
       Store::StatementResult::rejected(Rejection::signer)},
      {"signer stored as a browser", [](Store& s) { s.devices[0].kind = viewer_protocol::DeviceKind::browser; }, ok,
       Store::StatementResult::rejected(Rejection::signer)},
      {"bad signature",
       [](Store&) {},
       [&] {
         auto s = statement(newcomer, kNow);
         Bytes sig = s.signature();
         // One flipped bit is enough, and since everything else is valid the result can only come
         // from the signature check.
         sig[10] ^= 0x20;
         return TrustStatement::make(s.operation(), s.macID(), s.hostID(), s.device(), s.identity(), s.iat(),
                                     s.nonce(), s.signer(), sig)
             .value();
       },
       Store::StatementResult::rejected(Rejection::signature)},
      {"removed at the issue time",
       [&](Store& s) { s.tombstones.push_back({newcomer.deviceIDHex(), at(kNow - 50)}); },
       [&] { return statement(newcomer, kNow - 50); }, Store::StatementResult::rejected(Rejection::stale)},
      {"removed a second before issue",
       [&](Store& s) { s.tombstones.push_back({newcomer.deviceIDHex(), at(kNow - 51)}); },
       [&] { return statement(newcomer, kNow - 50); }, Store::StatementResult::applied()},
      {"already trusted",
       [&](Store& s) { (void)s.add(newcomer, appDevice(), "", TrustAddedBy::atMac, {}, {}, at(kNow - 1)); }, ok,
       Store::StatementResult::duplicate()},
      {"remembered", [&](Store& s) { s.seenStatements.push_back({ok().id(), at(kNow + 1)}); }, ok,
       Store::StatementResult::rejected(Rejection::replay)},
      {"remembered but expired", [&](Store& s) { s.seenStatements.push_back({ok().id(), at(kNow - 1)}); }, ok,
       Store::StatementResult::applied()},
      {"full", [](Store& s) { fill(s, 31, 100); }, ok, Store::StatementResult::rejected(Rejection::full)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s = storeWithVoucher();
    c.before(s);
    // Taken after the row's own preparation, so the comparisons below see only what apply did.
    const Store before = s;
    const TrustStatement st = c.make();
    EXPECT_EQ(s.apply(st, at(kNow)), c.result);
    if (c.result == Store::StatementResult::applied()) {
      EXPECT_EQ(s.listSeq, before.listSeq + 1);
      const auto* d = s.device(newcomer);
      ASSERT_NE(d, nullptr);
      // A statement carries no label, so the device starts without one and can be named later
      // through rename.
      EXPECT_EQ(d->label, "");
      EXPECT_EQ(d->addedBy, TrustAddedBy::device);
      // The new entry names its approver by device id, which records who let it in.
      EXPECT_EQ(d->voucher, appIdentity(1).deviceIDHex());
      EXPECT_TRUE(d->canApprove);
      EXPECT_EQ(d->device, appDevice("new"));
      // The statement is remembered for 31 days from the time it is applied. One issued 600 s
      // ahead stays acceptable for 2,592,000 + 600 = 2,592,600 s, which is less than 2,678,400, so
      // the memory outlasts the time in which a replay could pass the age check.
      EXPECT_EQ(s.seenStatements.back(), (Store::SeenStatement{st.id(), at(kNow + 2'678'400)}));
    } else {
      EXPECT_EQ(s.listSeq, before.listSeq);
      // Only the list is compared, not the whole store, because a duplicate also adds to
      // seenStatements.
      EXPECT_EQ(s.devices, before.devices);
    }
  }
}

TEST(TrustedDeviceStoreTest, StatementBytesThatDoNotParseAreMalformed) {
  Store s = storeWithVoucher();
  const Store before = s;
  Bytes bytes = statement(appIdentity(9), kNow).encoded();
  // Dropping the last byte cuts the encoding short, so it fails in parsing, before the checks on
  // Mac, signer or time.
  bytes.pop_back();
  EXPECT_EQ(s.apply(bytes, at(kNow)), Store::StatementResult::rejected(Rejection::malformed));
  EXPECT_EQ(s.apply(Bytes{}, at(kNow)), Store::StatementResult::rejected(Rejection::malformed));
  EXPECT_EQ(s, before);
  // The untouched encoding is accepted by the same overload, so the rejections above came from the
  // bytes and not from the store. It also shows that a malformed attempt does not use up the
  // statement.
  EXPECT_EQ(s.apply(statement(appIdentity(9), kNow).encoded(), at(kNow)), Store::StatementResult::applied());
}

TEST(TrustedDeviceStoreTest, TheSameStatementTwiceIsAReplay) {
  // Covers both outcomes that remember a statement: one that adds the device, and one that finds
  // it already trusted.
  for (bool trustedFirst : {false, true}) {
    SCOPED_TRACE(trustedFirst ? "after duplicate" : "after applied");
    Store s = storeWithVoucher();
    if (trustedFirst) (void)s.add(appIdentity(9), appDevice(), "", TrustAddedBy::atMac, {}, {}, at(kNow));
    const auto st = statement(appIdentity(9), kNow);
    EXPECT_NE(s.apply(st, at(kNow)), Store::StatementResult::rejected(Rejection::replay));
    // By now the device is trusted in both runs, so the answer could also have been duplicate.
    // Getting replay shows that the memory of seen statements is consulted first.
    EXPECT_EQ(s.apply(st, at(kNow + 1)), Store::StatementResult::rejected(Rejection::replay));
  }
}

TEST(TrustedDeviceStoreTest, AFullListForgetsTheStatementSoItCanSucceedLater) {
  Store s = storeWithVoucher();
  // Seeds 100 to 130 plus the voucher make 32, so the list is full before the statement arrives.
  fill(s, 31, 100);
  const auto st = statement(appIdentity(9), kNow);
  EXPECT_EQ(s.apply(st, at(kNow)), Store::StatementResult::rejected(Rejection::full));
  // If the rejected statement were remembered, the second apply would answer replay even though
  // there is room again.
  EXPECT_TRUE(s.seenStatements.empty());
  // Frees one place. The tombstone this leaves is for seed 100 and so has no bearing on the
  // statement for seed 9.
  ASSERT_EQ(s.remove(appIdentity(100).deviceIDHex(), at(kNow + 1)), Store::RemoveResult::removed);
  EXPECT_EQ(s.apply(st, at(kNow + 2)), Store::StatementResult::applied());
}

TEST(TrustedDeviceStoreTest, RecordObserved) {
  Store s = storeWithVoucher();
  const Store before = s;
  s.recordObserved(appIdentity(1), browserDevice(), at(kNow));  // trusted: nothing happens
  EXPECT_EQ(s, before);

  s.recordObserved(appIdentity(2), std::nullopt, at(kNow));
  s.recordObserved(browserIdentity(3), std::nullopt, at(kNow));
  ASSERT_EQ(s.observed.size(), 2u);
  // Without a descriptor the store makes one from the kind of the identity, with platform other.
  // Only a browser also gets a browser family.
  EXPECT_EQ(s.observed[0].device, (viewer_protocol::DeviceDescriptor{viewer_protocol::DeviceKind::app,
                                                                      viewer_protocol::DevicePlatform::other,
                                                                      std::nullopt, std::nullopt}));
  EXPECT_EQ(s.observed[1].device, (viewer_protocol::DeviceDescriptor{viewer_protocol::DeviceKind::browser,
                                                                      viewer_protocol::DevicePlatform::other,
                                                                      viewer_protocol::BrowserFamily::other,
                                                                      std::nullopt}));
  // A second sighting updates in place.
  s.recordObserved(appIdentity(2), appDevice("x"), at(kNow + 5));
  // A sighting without a descriptor must not wipe out the one already known, so "x" from the
  // previous sighting stays.
  s.recordObserved(appIdentity(2), std::nullopt, at(kNow + 6));
  // The first-seen time stays at kNow, the last-seen time moves to kNow + 6, and the count is 3:
  // one sighting that created the entry and two updates.
  EXPECT_EQ(s.observed[0], (Store::Observed{appIdentity(2).deviceIDHex(), viewer_protocol::DeviceKind::app,
                                            appIdentity(2).base64URL(), appDevice("x"), at(kNow), at(kNow + 6), 3}));
  EXPECT_EQ(s.listSeq, before.listSeq);
}

TEST(TrustedDeviceStoreTest, ObservedListKeepsTheMostRecentlySeen) {
  Store s = emptyStore();
  // Seeds 10 to 41 fill exactly the 32 places, each seen a second after the one before, so seed 10
  // is the least recent when the next device arrives.
  for (int i = 0; i < 32; ++i) s.recordObserved(appIdentity(static_cast<uint8_t>(10 + i)), std::nullopt, at(kNow + i));
  // The 33rd sorts by recency and drops the least recently seen (seed 10).
  s.recordObserved(appIdentity(99), std::nullopt, at(kNow + 100));
  ASSERT_EQ(s.observed.size(), 32u);
  EXPECT_EQ(s.observed.front().id, appIdentity(99).deviceIDHex());
  EXPECT_EQ(s.observed.back().id, appIdentity(11).deviceIDHex());
  for (const auto& o : s.observed) EXPECT_NE(o.id, appIdentity(10).deviceIDHex());
  // A sighting older than all others goes at once.
  s.recordObserved(appIdentity(98), std::nullopt, at(kNow - 100));
  EXPECT_EQ(s.observed.size(), 32u);
  for (const auto& o : s.observed) EXPECT_NE(o.id, appIdentity(98).deviceIDHex());
}

TEST(TrustedDeviceStoreTest, Rename) {
  struct Case {
    const char* name;
    std::string label;
    // Whether rename accepts the label. A refusal keeps the old label, "voucher".
    bool result;
    std::string stored;
  };
  // Labels follow the same rules as in add: composed before storing, at most 64 bytes, valid UTF-8
  // and no control characters.
  const Case cases[] = {
      {"plain", "Desk", true, "Desk"},
      {"same as before", "voucher", true, "voucher"},
      {"decomposed", "Cafe\xCC\x81", true, "Caf\xC3\xA9"},
      {"64 bytes", std::string(64, 'b'), true, std::string(64, 'b')},
      {"65 bytes", std::string(65, 'b'), false, "voucher"},
      {"tab", "a\tb", false, "voucher"},
      {"DEL", "a\x7f", false, "voucher"},
      {"not UTF-8", "\xFF", false, "voucher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s = storeWithVoucher();
    EXPECT_EQ(s.rename(appIdentity(1).deviceIDHex(), c.label), c.result);
    EXPECT_EQ(s.devices[0].label, c.stored);
    // The add in storeWithVoucher gives 1 and an accepted rename gives 2. Renaming to the same
    // label counts as well, since the store does not compare old and new.
    EXPECT_EQ(s.listSeq, c.result ? 2u : 1u);
  }
  Store s = storeWithVoucher();
  EXPECT_FALSE(s.rename("0000000000000000", "x"));
}

TEST(TrustedDeviceStoreTest, PruneDropsExpiredEntriesAndCapsTheRest) {
  Store s = emptyStore();
  // 31 days is kept to the microsecond; a moment older goes.
  s.tombstones = {{"old", at(kNow - 2'678'400) - 1}, {"edge", at(kNow - 2'678'400)}};
  // The time here is the expiry itself, not the moment of recording, so an entry is kept as long
  // as it is not before the time passed to prune.
  s.seenStatements = {{"gone", at(kNow) - 1}, {"now", at(kNow)}};
  s.prune(at(kNow));
  EXPECT_EQ(s.tombstones, (std::vector<Store::Tombstone>{{"edge", at(kNow - 2'678'400)}}));
  EXPECT_EQ(s.seenStatements, (std::vector<Store::SeenStatement>{{"now", at(kNow)}}));

  // 1,030 fresh tombstones in descending time: the 1,024 latest stay, oldest first.
  s.tombstones.clear();
  // Entry i is i seconds old, so the six oldest, 1024 to 1029, are dropped. Sorting oldest first
  // then puts 1023 at the front and 0 at the back.
  for (int i = 0; i < 1030; ++i) s.tombstones.push_back({std::to_string(i), at(kNow - i)});
  s.seenStatements.clear();
  // Even entries expire at kNow + 1 and odd ones at kNow + 2, giving two groups of 515. The six to
  // drop come from the earlier group in insertion order: 0, 2, 4, 6, 8 and 10. That leaves 12 at
  // the front and 1029, the last odd entry, at the back.
  for (int i = 0; i < 1030; ++i) s.seenStatements.push_back({std::to_string(i), at(kNow + 1 + i % 2)});
  s.prune(at(kNow));
  ASSERT_EQ(s.tombstones.size(), 1024u);
  EXPECT_EQ(s.tombstones.front().id, "1023");
  EXPECT_EQ(s.tombstones.back().id, "0");
  // Equal times: the earlier entries go first (stable).
  ASSERT_EQ(s.seenStatements.size(), 1024u);
  EXPECT_EQ(s.seenStatements.front().id, "12");
  EXPECT_EQ(s.seenStatements.back().id, "1029");
}

TEST(TrustedDeviceStoreTest, SubjectDeviceLookupAndTouch) {
  Store s = storeWithVoucher();
  // No identity at all is unknown, which is kept apart from an identity that is known but not on
  // the list.
  EXPECT_EQ(s.subject(std::nullopt), TrustSubject::unknown());
  EXPECT_EQ(s.subject(appIdentity(1)), TrustSubject::approved(appIdentity(1)));
  EXPECT_EQ(s.subject(appIdentity(2)), TrustSubject::unapproved(appIdentity(2)));
  EXPECT_NE(s.device(appIdentity(1).deviceIDHex()), nullptr);
  // An id with its first digit cut off must not match: the lookup needs the whole id, not a part
  // of it.
  EXPECT_EQ(s.device(appIdentity(1).deviceIDHex().substr(1)), nullptr);
  EXPECT_FALSE(s.isFull());

  // Touching a device that is not on the list does nothing: it adds no entry and leaves the others
  // unchanged.
  s.touch(appIdentity(2), at(kNow));
  EXPECT_FALSE(s.devices[0].lastUsedAt);
  s.touch(appIdentity(1), at(kNow));
  EXPECT_EQ(s.devices[0].lastUsedAt, at(kNow));
  // Recording use is not a change to the list, so frequent touches do not move the sequence
  // number.
  EXPECT_EQ(s.listSeq, 1u);
}

TEST(TrustedDeviceStoreTest, ListEntries) {
  Store s = storeWithVoucher();
  // The time is one microsecond before 1970. An entry's addedAt is unsigned, so it has to be held
  // at 0 rather than wrap to a huge number.
  ASSERT_EQ(s.add(browserIdentity(3), browserDevice(), "b", TrustAddedBy::device, "00112233445566ff", {}, -1),
            Store::AddResult::added);
  // The 999,999 extra microseconds are just short of a full second, so rounding up instead of
  // cutting off would show as kNow + 1.
  ASSERT_EQ(s.add(appIdentity(4), appDevice(), "c", TrustAddedBy::atMac, std::string(64, 'a'), {}, at(kNow) + 999'999),
            Store::AddResult::added);
  auto entries = s.listEntries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].identity, appIdentity(1));
  EXPECT_EQ((*entries)[0].addedAt, static_cast<uint64_t>(kNow - 100));
  // A device added without a voucher gets eight zero bytes, so the field keeps its fixed length.
  EXPECT_EQ((*entries)[0].voucher, Bytes(8, 0));
  EXPECT_TRUE((*entries)[0].canApprove);
  EXPECT_EQ((*entries)[1].voucher, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xff}));
  EXPECT_EQ((*entries)[1].addedAt, 0u);  // before 1970
  EXPECT_EQ((*entries)[1].device, browserDevice());
  EXPECT_EQ((*entries)[1].label, "b");
  EXPECT_EQ((*entries)[1].addedBy, TrustAddedBy::device);
  EXPECT_EQ((*entries)[2].voucher, Bytes(8, 0));                      // 64 hex digits: no voucher
  EXPECT_EQ((*entries)[2].addedAt, static_cast<uint64_t>(kNow));      // fraction dropped

  // One unreadable identity makes the whole call fail with the name of the field; the entry is not
  // quietly left out of the list.
  s.devices[1].identity = "!!";
  EXPECT_EQ(s.listEntries().error(), TrustFormatError::invalidField("identity"));
}

TEST(TrustedDeviceStoreTest, Reconcile) {
  Store stored = storeWithVoucher();
  // Differs from the notNeeded that a fresh store gets, so the test can tell a kept store from a
  // new one.
  stored.devicePrompt = Store::DevicePrompt::answered;
  struct Case {
    const char* name;
    std::optional<Store> stored;
    const char* account;
    // The rows point into stored.hostID, so stored must outlive the table and its hostID must not
    // change while the cases run.
    const char* host;
    bool kept;
  };
  // Account and host must both match for the stored list to be kept; either one differing gives an
  // empty store.
  const Case cases[] = {
      {"nothing stored", std::nullopt, "acct", stored.hostID.c_str(), false},
      {"other account", stored, "acct-2", stored.hostID.c_str(), false},
      {"other host", stored, "acct", "00", false},
      {"same account and host", stored, "acct", stored.hostID.c_str(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Mac id and the mode observe are passed in each case, which shows what is taken from
    // the arguments and what from the stored copy.
    const Store r = Store::reconcile(c.stored, c.account, "mac-new", c.host, TrustMode::observe);
    EXPECT_EQ(r.macID, "mac-new");
    if (c.kept) {
      Store expected = stored;
      expected.macID = "mac-new";
      // When kept, only macID is replaced. The stored mode on wins over the observe passed in, and
      // devices, prompt state and sequence number carry over.
      EXPECT_EQ(r, expected);
    } else {
      EXPECT_EQ(r, Store(c.account, "mac-new", c.host, TrustMode::observe, Store::DevicePrompt::notNeeded));
    }
  }
}

}  // namespace
}  // namespace halvern::admission
