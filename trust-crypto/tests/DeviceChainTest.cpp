/*
 * Tests the device chain, a list of signed records that is replayed into the current devices,
 * grants and removed ids. The fixture builds a small valid chain; tests then make a record for its
 * current head, sometimes damage it, and check whether append or DeviceChain::make accepts it. The
 * expected errors also fix the order of the checks, since several records break more than one
 * rule. Records must be appended in the order they are made, because each one carries the sequence
 * number and hash of its place in the chain.
 */
#include "trust-crypto/DeviceChain.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/tests/ChainFixtures.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::TestDevice;
using base::Bytes;
using Kind = ChainError::Kind;

// The owner needs both roles: signer to sign records, host to be the target of a grant.
const DeviceRoles kSignerHost = DeviceRoles::of({DeviceRoles::signer(), DeviceRoles::host()});

// A chain whose owner (a signing host) has added a viewer (client) and a
// second signer, and granted the viewer on the owner.
class DeviceChainTest : public ::testing::Test {
 protected:
  // The endpoint bytes must differ, because a key already in use is refused. Tests below rely on
  // 0x02 being the viewer's and 0x03 the second signer's.
  TestDevice owner = TestDevice::make(kSignerHost, 0x01, "Mac");
  TestDevice viewer = TestDevice::make(DeviceRoles::client(), 0x02, "phone");
  TestDevice second = TestDevice::make(DeviceRoles::signer(), 0x03, "laptop");
  TestDevice outsider = TestDevice::make(DeviceRoles::signer(), 0x04, "outsider");

  // Uses EXPECT because the ASSERT macros need a function that returns void.
  DeviceChain genesisOnly() const {
    auto genesis = DeviceChain::makeGenesis(owner.entry, owner.signer, 1);
    EXPECT_TRUE(genesis.has_value());
    auto chain = DeviceChain::make({*genesis}, std::nullopt);
    EXPECT_TRUE(chain.has_value()) << chain.error().describe();
    return *chain;
  }
  // A failed ASSERT leaves just this helper; the calling test goes on, with the failure recorded.
  static void extend(DeviceChain& chain, ChainPayload payload, const ChainSigner& signer) {
    // The record takes its sequence and previous hash from the chain as it stands, so it must be
    // appended before the next one is made.
    auto record = chain.makeRecord(std::move(payload), signer, 2);
    ASSERT_TRUE(record.has_value());
    auto ok = chain.append(*record);
    ASSERT_TRUE(ok.has_value()) << ok.error().describe();
  }
  // Gives four records with sequences 0 to 3, so the next one must be 4. The second signer gets no
  // grant, which other tests use as the refused case.
  DeviceChain full() const {
    DeviceChain chain = genesisOnly();
    extend(chain, {ChainPayload::AddDevice{viewer.entry}}, owner.signer);
    extend(chain, {ChainPayload::AddDevice{second.entry}}, owner.signer);
    extend(chain, {ChainPayload::Grant{viewer.id(), owner.id()}}, owner.signer);
    return chain;
  }
  // makeRecord signs whatever it is given, so the refusal must come from append.
  static ChainError appendError(DeviceChain& chain, ChainPayload payload, const ChainSigner& signer) {
    auto record = chain.makeRecord(std::move(payload), signer, 3);
    EXPECT_TRUE(record.has_value());
    auto ok = chain.append(*record);
    EXPECT_FALSE(ok.has_value());
    return ok ? ChainError::malformed("accepted") : ok.error();
  }
};

TEST_F(DeviceChainTest, GenesisOnly) {
  const DeviceChain chain = genesisOnly();
  EXPECT_EQ(chain.devices().size(), 1u);
  EXPECT_TRUE(chain.devices().contains(owner.id()));
  // With a single record, the head and the genesis are the same record.
  EXPECT_EQ(chain.headHash(), chain.genesisHash());
  EXPECT_EQ(chain.headHash(), chain.records().front().hash());
  EXPECT_EQ(chain.nextSequence(), 1u);
  EXPECT_EQ(chain.signers().size(), 1u);
  // With the right pin, and with a pin that differs in one byte.
  Bytes pin = chain.genesisHash();
  // The pin fixes which genesis is accepted; without it, a self-consistent chain from another
  // owner would pass as well.
  EXPECT_TRUE(DeviceChain::make(chain.records(), pin).has_value());
  pin[31] ^= 1;
  EXPECT_EQ(DeviceChain::make(chain.records(), pin).error(), ChainError::of(Kind::genesisMismatch));
}

TEST_F(DeviceChainTest, ReplayGivesTheSameState) {
  const DeviceChain chain = full();
  // State is not stored with the records, so replaying them must lead to the same devices, grants
  // and head.
  auto replayed = DeviceChain::make(chain.records(), chain.genesisHash());
  ASSERT_TRUE(replayed.has_value());
  EXPECT_EQ(replayed->headHash(), chain.headHash());
  EXPECT_EQ(replayed->devices(), chain.devices());
  EXPECT_EQ(replayed->grants(), chain.grants());
  EXPECT_TRUE(replayed->isAllowed(viewer.entry.endpointKey, owner.id()));
  // Being a member is not enough: access to a host needs a grant for that client.
  EXPECT_FALSE(replayed->isAllowed(second.entry.endpointKey, owner.id()));
  EXPECT_EQ(replayed->allowedEndpointKeys(owner.id()), std::set<Bytes>{viewer.entry.endpointKey});
  EXPECT_TRUE(replayed->allowedEndpointKeys(viewer.id()).empty());
  // One bad record anywhere in the list gives no chain at all.
  std::vector<ChainRecord> broken = chain.records();
  // The timestamp is signed, so record 2 fails on its own signature before its changed hash can
  // upset record 3.
  broken[2].timestamp += 1;
  EXPECT_EQ(DeviceChain::make(broken, std::nullopt).error(), ChainError::of(Kind::badSignature));
  std::vector<ChainRecord> reordered = chain.records();
  std::swap(reordered[1], reordered[2]);
  // After the swap, the record at position 1 carries sequence 2: expected 1, got 2.
  EXPECT_EQ(DeviceChain::make(reordered, std::nullopt).error(), ChainError::wrongSequence(1, 2));
  // The records also decode to themselves from their binary form.
  for (const ChainRecord& r : chain.records()) EXPECT_EQ(ChainRecord::decode(r.encoded()), r);
}

TEST_F(DeviceChainTest, GenesisRules) {
  auto genesis = DeviceChain::makeGenesis(owner.entry, owner.signer, 1).value();
  ChainRecord seq1 = genesis;
  // This edit breaks the signature too, yet the table expects notGenesis, so the shape of the
  // first record is checked before its signature. The same holds for the prevHash and payload
  // edits below.
  seq1.sequence = 1;
  ChainRecord prev = genesis;
  prev.prevHash[0] = 1;
  auto add = DeviceChain::makeGenesis(owner.entry, owner.signer, 1).value();
  add.payload = {ChainPayload::AddDevice{owner.entry}};
  // Signed by a key that is not the owner's, with a valid signature.
  auto foreign = DeviceChain::makeGenesis(owner.entry, second.signer, 1).value();
  DeviceEntry noSigner = owner.entry;
  noSigner.roles = DeviceRoles::host();
  DeviceEntry badKey = owner.entry;
  // Byte 64 is the end of the y coordinate. A given x has just two matching y values, so flipping
  // this bit takes the point off the curve, barring a negligible chance.
  badKey.identityKey[64] ^= 1;
  DeviceEntry shortEndpoint = owner.entry;
  shortEndpoint.endpointKey.pop_back();
  DeviceEntry noRoles = owner.entry;
  noRoles.roles = {};
  DeviceEntry longName = owner.entry;
  longName.name = std::string(129, 'n');
  ChainRecord badSignature = genesis;
  // The record still has the right shape, entry and signer, so the signature check is the one that
  // refuses it.
  badSignature.timestamp = 99;
  struct Case {
    const char* name;
    std::vector<ChainRecord> records;
    ChainError error;
  };
  // Signs again after the entry was changed, so the signature is valid and the error must come
  // from the entry. With badKey the entry no longer matches the signer either, but the key itself
  // is judged first.
  auto sign = [&](const DeviceEntry& e) { return DeviceChain::makeGenesis(e, owner.signer, 1).value(); };
  const Case cases[] = {
      {"no records", {}, ChainError::of(Kind::notGenesis)},
      {"first is addDevice", {add}, ChainError::of(Kind::notGenesis)},
      {"sequence 1", {seq1}, ChainError::of(Kind::notGenesis)},
      {"non-zero prevHash", {prev}, ChainError::of(Kind::notGenesis)},
      {"owner key not a point", {sign(badKey)}, ChainError::of(Kind::invalidKey)},
      {"31-byte endpoint key", {sign(shortEndpoint)}, ChainError::of(Kind::invalidKey)},
      {"no roles", {sign(noRoles)}, ChainError::malformed("entry")},
      {"129-byte name", {sign(longName)}, ChainError::malformed("entry")},
      {"owner without signer role", {sign(noSigner)}, ChainError::of(Kind::unauthorizedSigner)},
      {"signed by another key", {foreign}, ChainError::of(Kind::unauthorizedSigner)},
      {"bad signature", {badSignature}, ChainError::of(Kind::badSignature)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chain = DeviceChain::make(c.records, std::nullopt);
    ASSERT_FALSE(chain.has_value());
    EXPECT_EQ(chain.error(), c.error);
  }
  // 128 bytes is the longest name accepted; the table refuses 129.
  DeviceEntry name128 = owner.entry;
  name128.name = std::string(128, 'n');
  EXPECT_TRUE(DeviceChain::make({sign(name128)}, std::nullopt).has_value());
}

TEST_F(DeviceChainTest, AppendRules) {
  // Takes the device by value and returns the changed copy. The result has a new identity but the
  // viewer's endpoint key, so just the endpoint rule can refuse it.
  auto freshEndpoint = [](TestDevice d, uint8_t b) { d.entry.endpointKey = Bytes(32, b); return d; };
  TestDevice sameEndpoint = freshEndpoint(TestDevice::make(DeviceRoles::client(), 0), 0x02);
  TestDevice noRole = TestDevice::make(DeviceRoles::client(), 0x07);
  noRole.entry.roles = {};
  struct Case {
    const char* name;
    ChainPayload payload;
    // Points to signers held by the fixture, which outlive the table.
    const ChainSigner* signer;
    ChainError error;
  };
  // Some rows break two rules and so fix the order. "grant by non-signer" repeats an existing
  // grant, yet it expects unauthorizedSigner, so authority is checked before the grant itself. The
  // viewer signs two of the refused rotations for its own device, which it may do without the
  // signer role, so those rows reach the key checks.
  const Case cases[] = {
      {"second genesis", {ChainPayload::Genesis{outsider.entry}}, &owner.signer, ChainError::malformed("second genesis")},
      {"add by a non-member", {ChainPayload::AddDevice{outsider.entry}}, &outsider.signer,
       ChainError::of(Kind::unauthorizedSigner)},
      {"add by a non-signer", {ChainPayload::AddDevice{outsider.entry}}, &viewer.signer,
       ChainError::of(Kind::unauthorizedSigner)},
      {"add present device", {ChainPayload::AddDevice{viewer.entry}}, &owner.signer,
       ChainError::of(Kind::deviceAlreadyPresent)},
      {"add with used endpoint", {ChainPayload::AddDevice{sameEndpoint.entry}}, &owner.signer,
       ChainError::of(Kind::endpointKeyInUse)},
      {"add without roles", {ChainPayload::AddDevice{noRole.entry}}, &owner.signer, ChainError::malformed("entry")},
      {"remove unknown", {ChainPayload::RemoveDevice{outsider.id()}}, &owner.signer, ChainError::of(Kind::unknownDevice)},
      {"remove by non-signer", {ChainPayload::RemoveDevice{second.id()}}, &viewer.signer,
       ChainError::of(Kind::unauthorizedSigner)},
      {"rotate another's key", {ChainPayload::RotateEndpoint{second.id(), Bytes(32, 9)}}, &viewer.signer,
       ChainError::of(Kind::unauthorizedSigner)},
      {"rotate to used key", {ChainPayload::RotateEndpoint{viewer.id(), Bytes(32, 0x03)}}, &viewer.signer,
       ChainError::of(Kind::endpointKeyInUse)},
      {"rotate to 31 bytes", {ChainPayload::RotateEndpoint{viewer.id(), Bytes(31, 9)}}, &viewer.signer,
       ChainError::of(Kind::invalidKey)},
      {"rotate unknown", {ChainPayload::RotateEndpoint{outsider.id(), Bytes(32, 9)}}, &owner.signer,
       ChainError::of(Kind::unknownDevice)},
      {"grant twice", {ChainPayload::Grant{viewer.id(), owner.id()}}, &owner.signer, ChainError::of(Kind::invalidGrant)},
      {"grant client without role", {ChainPayload::Grant{second.id(), owner.id()}}, &owner.signer,
       ChainError::of(Kind::invalidGrant)},
      {"grant host without role", {ChainPayload::Grant{viewer.id(), second.id()}}, &owner.signer,
       ChainError::of(Kind::invalidGrant)},
      {"grant unknown device", {ChainPayload::Grant{outsider.id(), owner.id()}}, &owner.signer,
       ChainError::of(Kind::invalidGrant)},
      {"grant by non-signer", {ChainPayload::Grant{viewer.id(), owner.id()}}, &viewer.signer,
       ChainError::of(Kind::unauthorizedSigner)},
      {"revoke absent grant", {ChainPayload::RevokeGrant{viewer.id(), second.id()}}, &owner.signer,
       ChainError::of(Kind::invalidGrant)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new chain for each case keeps one case from affecting the next.
    DeviceChain chain = full();
    // A full copy is needed as the reference, because append works on the chain in place.
    const DeviceChain before = chain;
    EXPECT_EQ(appendError(chain, c.payload, *c.signer), c.error);
    // A refused record changes nothing.
    EXPECT_EQ(chain.records(), before.records());
    EXPECT_EQ(chain.headHash(), before.headHash());
    EXPECT_EQ(chain.devices(), before.devices());
    EXPECT_EQ(chain.grants(), before.grants());
    // The removed ids are compared as well, since a wrong entry there would shut a device out for
    // good.
    EXPECT_EQ(chain.removed(), before.removed());
  }
}

TEST_F(DeviceChainTest, SequenceHashAndSignatureComeFirst) {
  DeviceChain chain = full();
  // Made but not yet appended. The copies below all aim at the same position, 4, so each refusal
  // comes from its own edit.
  ChainRecord record = chain.makeRecord({ChainPayload::RemoveDevice{second.id()}}, owner.signer, 4).value();
  ChainRecord ahead = record;
  ahead.sequence = 5;
  // Changing the sequence also breaks the signature, so this error shows that the sequence is
  // checked earlier.
  EXPECT_EQ(chain.append(ahead).error(), ChainError::wrongSequence(4, 5));
  ChainRecord wrongPrev = record;
  wrongPrev.prevHash = chain.genesisHash();
  // The same holds for the previous hash: it is signed too, but it is compared before the
  // signature.
  EXPECT_EQ(chain.append(wrongPrev).error(), ChainError::of(Kind::wrongPrevHash));
  ChainRecord tampered = record;
  tampered.timestamp = 5;
  EXPECT_EQ(chain.append(tampered).error(), ChainError::of(Kind::badSignature));
  ChainRecord high = record;
  high.signature = testing::otherS(record.signature);
  // The n − s form is refused although it is valid ECDSA, so a record cannot enter the chain under
  // a second hash.
  EXPECT_EQ(chain.append(high).error(), ChainError::of(Kind::badSignature));
  // A second genesis with a broken signature is a signature failure first.
  ChainRecord genesis = chain.makeRecord({ChainPayload::Genesis{outsider.entry}}, owner.signer, 4).value();
  // Byte 40 lies in s, which fills bytes 32 to 63.
  genesis.signature[40] ^= 1;
  EXPECT_EQ(chain.append(genesis).error(), ChainError::of(Kind::badSignature));
  // The untouched record still fits at position 4, so the refusals above left the chain as it was.
  EXPECT_TRUE(chain.append(record).has_value());
}

TEST_F(DeviceChainTest, RemovalRules) {
  DeviceChain chain = genesisOnly();
  // Without a signer nobody could extend the chain again, so the last one cannot be removed, not
  // even by itself.
  EXPECT_EQ(appendError(chain, {ChainPayload::RemoveDevice{owner.id()}}, owner.signer), ChainError::of(Kind::lastSigner));
  chain = full();
  extend(chain, {ChainPayload::RevokeGrant{viewer.id(), owner.id()}}, owner.signer);
  // A revoked grant may be given again, as the next step does; a removed device may not return.
  EXPECT_TRUE(chain.grants().empty());
  extend(chain, {ChainPayload::Grant{viewer.id(), owner.id()}}, owner.signer);
  // Removing the client drops its grant and its permission.
  extend(chain, {ChainPayload::RemoveDevice{viewer.id()}}, second.signer);
  EXPECT_TRUE(chain.grants().empty());
  // The grant was never revoked by a record of its own; removing the device was enough.
  EXPECT_FALSE(chain.isAllowed(viewer.entry.endpointKey, owner.id()));
  EXPECT_TRUE(chain.removed().contains(viewer.id()));
  // A removed device never comes back, even with a fresh endpoint key.
  DeviceEntry again = viewer.entry;
  // The identity key is unchanged, so the id is the same. The unused endpoint key rules out
  // endpointKeyInUse as the reason.
  again.endpointKey = Bytes(32, 0x66);
  EXPECT_EQ(appendError(chain, {ChainPayload::AddDevice{again}}, owner.signer), ChainError::of(Kind::deviceWasRemoved));
  // A signer may remove itself while another signer remains; it can no longer sign.
  extend(chain, {ChainPayload::RemoveDevice{second.id()}}, second.signer);
  // The outsider could validly be added here, so the refusal is due to the signer, who has left
  // the chain.
  EXPECT_EQ(appendError(chain, {ChainPayload::AddDevice{outsider.entry}}, second.signer),
            ChainError::of(Kind::unauthorizedSigner));
}

TEST_F(DeviceChainTest, RemovingTheHostDropsItsGrants) {
  DeviceChain chain = full();
  // This second host lets the viewer hold two grants, so the test can tell dropping one from
  // dropping both.
  TestDevice host2 = TestDevice::make(kSignerHost, 0x09);
  extend(chain, {ChainPayload::AddDevice{host2.entry}}, owner.signer);
  extend(chain, {ChainPayload::Grant{viewer.id(), host2.id()}}, owner.signer);
  EXPECT_TRUE(chain.isAllowed(viewer.entry.endpointKey, host2.id()));
  extend(chain, {ChainPayload::RemoveDevice{host2.id()}}, owner.signer);
  // Grants that name the removed device go, here as host; the viewer's grant on the owner stays.
  EXPECT_EQ(chain.grants(), (std::set<Grant>{Grant{viewer.id(), owner.id()}}));
}

TEST_F(DeviceChainTest, RotationMovesThePermission) {
  DeviceChain chain = full();
  // The viewer (no signer role) rotates its own key; the grant follows it.
  extend(chain, {ChainPayload::RotateEndpoint{viewer.id(), Bytes(32, 0x77)}}, viewer.signer);
  // Grants name device ids, while isAllowed starts from an endpoint key. Once the viewer has a new
  // key, the old one leads to no device.
  EXPECT_FALSE(chain.isAllowed(viewer.entry.endpointKey, owner.id()));
  EXPECT_TRUE(chain.isAllowed(Bytes(32, 0x77), owner.id()));
  // Rotating to its own current key is accepted.
  extend(chain, {ChainPayload::RotateEndpoint{viewer.id(), Bytes(32, 0x77)}}, viewer.signer);
  // A signer may rotate another device's key.
  extend(chain, {ChainPayload::RotateEndpoint{viewer.id(), Bytes(32, 0x78)}}, second.signer);
  // Repeating the current key above was not a clash, because the in-use rule does not count the
  // device's own key.
  EXPECT_EQ(chain.devices().at(viewer.id()).endpointKey, Bytes(32, 0x78));
  // Rotation replaces the endpoint key and leaves the rest of the entry alone.
  EXPECT_EQ(chain.devices().at(viewer.id()).name, "phone");
}

TEST_F(DeviceChainTest, TimestampsAreNotJudged) {
  DeviceChain chain = genesisOnly();
  // Timestamp 0 is earlier than the genesis, which has 1. Order comes from sequence and hash, so a
  // wrong clock does not block a record.
  auto record = chain.makeRecord({ChainPayload::AddDevice{viewer.entry}}, owner.signer, 0).value();
  EXPECT_TRUE(chain.append(record).has_value());
  auto earlier = chain.makeRecord({ChainPayload::AddDevice{second.entry}}, owner.signer, 0).value();
  // Two records with equal timestamps are accepted as well.
  EXPECT_TRUE(chain.append(earlier).has_value());
  // A later-added signer may sign.
  extend(chain, {ChainPayload::AddDevice{outsider.entry}}, second.signer);
  // The owner, the second signer and the outsider count; the viewer has just the client role.
  EXPECT_EQ(chain.signers().size(), 3u);
}

}  // namespace
}  // namespace halvern::trust_crypto
