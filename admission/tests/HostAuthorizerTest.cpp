/*
 * Checks how a Mac decides which viewers to admit, using a device chain that is signed with newly
 * generated keys for every test. The fixture builds the chain and hands it to a HostAuthorizer,
 * and the tests then ask it to decide on a hello, to say whether a head hash is unknown, to judge
 * an entry again and to take a new chain. Ids and hashes differ from run to run, so expected
 * values are read from the fixture's entries or from the authorizer's own chain.
 */
#include "admission/HostAuthorizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "trust-crypto/Hex.hpp"
#include "trust-crypto/SoftwareChainSigner.hpp"

namespace halvern::admission {
namespace {

using trust_crypto::ChainPayload;
using trust_crypto::DeviceChain;
using trust_crypto::DeviceEntry;
using trust_crypto::DeviceRoles;
using trust_crypto::Hex;
using trust_crypto::P256PrivateKey;
using trust_crypto::SoftwareChainSigner;
using base::Bytes;
using viewer_protocol::Hello;
using viewer_protocol::SessionEndReason;

struct Device {
  SoftwareChainSigner signer;
  DeviceEntry entry;
};

// The endpoint key is one byte repeated 32 times, so tests can tell devices apart by connection
// key and know a key's content in advance.
Device device(DeviceRoles roles, uint8_t endpointByte, const char* name) {
  SoftwareChainSigner signer(P256PrivateKey::generate().value());
  // The public key has to be read here, before the signer is moved from on the next line.
  DeviceEntry entry{signer.publicKeyX963(), Bytes(32, endpointByte), roles, name};
  return {std::move(signer), std::move(entry)};
}

std::string upper(std::string s) {
  // Taking unsigned char keeps std::toupper defined where char is signed. In a hex string only the
  // letters a to f change, so the result names the same bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The owner signs; the Mac hosts; the phone is granted on the Mac; the
// tablet is a client without a grant.
class HostAuthorizerTest : public ::testing::Test {
 protected:
  Device owner = device(DeviceRoles::signer(), 0x01, "owner");
  Device mac = device(DeviceRoles::host(), 0x02, "Mac");
  Device phone = device(DeviceRoles::client(), 0x03, "phone");
  Device tablet = device(DeviceRoles::client(), 0x04, "tablet");

  // Returns void because the ASSERT macros need it. A failed assertion leaves only this function,
  // so the calling test goes on with the chain as it was.
  static void extend(DeviceChain& chain, ChainPayload payload, const Device& by) {
    // The last argument rises with the sequence number, so records get distinct values without
    // reading a clock.
    auto record = chain.makeRecord(std::move(payload), by.signer, chain.nextSequence() + 10);
    ASSERT_TRUE(record);
    ASSERT_TRUE(chain.append(*record));
  }

  // Yields five records: genesis at index 0, the Mac's addition at 1, phone and tablet at 2 and 3,
  // and the phone's grant last. Tests below rely on these positions. Every call signs new records,
  // so tests that need hashes take them from the authorizer's chain.
  DeviceChain chain() const {
    auto genesis = DeviceChain::makeGenesis(owner.entry, owner.signer, 1).value();
    DeviceChain c = DeviceChain::make({genesis}, std::nullopt).value();
    extend(c, {ChainPayload::AddDevice{mac.entry}}, owner);
    extend(c, {ChainPayload::AddDevice{phone.entry}}, owner);
    extend(c, {ChainPayload::AddDevice{tablet.entry}}, owner);
    extend(c, {ChainPayload::Grant{phone.entry.id(), mac.entry.id()}}, owner);
    return c;
  }

  HostAuthorizer authorizer() const { return HostAuthorizer(mac.entry.id(), chain()); }

  static Hello hello(int64_t version, std::string deviceID, std::string head) {
    Hello h;
    h.protocolVersion = version;
    h.deviceID = std::move(deviceID);
    h.chainHeadHash = std::move(head);
    return h;
  }
};

// The cases pin the order of the checks: the version first, then the device id against the
// connection key, then the grant. Without a grant, the viewer's chain head chooses between a
// refusal and a sync.
TEST_F(HostAuthorizerTest, Decide) {
  const HostAuthorizer a = authorizer();
  const std::string phoneID = phone.entry.id().description();
  const std::string tabletID = tablet.entry.id().description();
  const std::string head = a.headHash();
  // The oldest record's hash: a viewer that is merely behind names a hash the Mac knows, so there
  // is nothing to fetch from it.
  const std::string genesis = Hex::encode(a.chain().records().front().hash());
  // Has the length of a real hash in hex but matches no record in the chain.
  const std::string unknownHead(64, 'f');
  const auto noGrant = HandshakeDecision::reject(SessionEndReason::policyDenied, "no grant for this device on this Mac");
  struct Case {
    const char* name;
    Hello hello;
    Bytes key;
    HandshakeDecision expected;
  };
  // An unknown head turns a refusal into syncChainFirst, even for an unknown key, and the decision
  // carries the hash in the viewer's own spelling. An empty head counts as nothing to sync.
  const Case cases[] = {
      {"granted", hello(1, phoneID, ""), phone.entry.endpointKey, HandshakeDecision::accept(phone.entry)},
      {"granted, id in upper case", hello(1, upper(phoneID), ""), phone.entry.endpointKey,
       HandshakeDecision::accept(phone.entry)},
      {"version 2 before everything", hello(2, phoneID, ""), phone.entry.endpointKey,
       HandshakeDecision::reject(SessionEndReason::versionMismatch, "protocol 2, host speaks 1")},
      {"version 0", hello(0, phoneID, ""), phone.entry.endpointKey,
       HandshakeDecision::reject(SessionEndReason::versionMismatch, "protocol 0, host speaks 1")},
      {"granted key with another device's id", hello(1, tabletID, ""), phone.entry.endpointKey,
       HandshakeDecision::reject(SessionEndReason::policyDenied, "device id does not match the connection key")},
      {"no grant, no head", hello(1, tabletID, ""), tablet.entry.endpointKey, noGrant},
      {"no grant, our head in upper case", hello(1, tabletID, upper(head)), tablet.entry.endpointKey, noGrant},
      {"no grant, the genesis hash", hello(1, tabletID, genesis), tablet.entry.endpointKey, noGrant},
      {"no grant, unknown head", hello(1, tabletID, upper(unknownHead)), tablet.entry.endpointKey,
       HandshakeDecision::syncChainFirst(upper(unknownHead))},
      {"unknown key, unknown head", hello(1, phoneID, unknownHead), Bytes(32, 0x77),
       HandshakeDecision::syncChainFirst(unknownHead)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(a.decide(c.hello, c.key), c.expected);
  }
}

TEST_F(HostAuthorizerTest, AMacMissingFromItsOwnChainRefusesEveryone) {
  // The id belongs to a newly made device that no record mentions, while the chain itself is valid
  // and still grants the phone.
  const HostAuthorizer a(device(DeviceRoles::host(), 0x09, "other").entry.id(), chain());
  EXPECT_EQ(a.decide(hello(1, phone.entry.id().description(), ""), phone.entry.endpointKey),
            HandshakeDecision::reject(SessionEndReason::error, "this Mac is not in its own device chain"));
  // The version test still comes first.
  EXPECT_EQ(a.decide(hello(3, "", ""), phone.entry.endpointKey).reason(), SessionEndReason::versionMismatch);
}

TEST_F(HostAuthorizerTest, ShouldSync) {
  const HostAuthorizer a = authorizer();
  EXPECT_FALSE(a.shouldSync(""));
  EXPECT_FALSE(a.shouldSync(a.headHash()));
  // Index 1 is the Mac's addition, so an older record counts as known too, whatever the case of
  // its hex digits.
  EXPECT_FALSE(a.shouldSync(upper(Hex::encode(a.chain().records()[1].hash()))));
  // Too short to be a hash, yet treated as an unknown head and not as an error.
  EXPECT_TRUE(a.shouldSync("00"));
  EXPECT_TRUE(a.shouldSync(std::string(64, 'A')));
  EXPECT_EQ(a.headHash(), Hex::encode(a.chain().records().back().hash()));
}

TEST_F(HostAuthorizerTest, IsStillAllowed) {
  HostAuthorizer a = authorizer();
  EXPECT_TRUE(a.isStillAllowed(phone.entry));
  EXPECT_FALSE(a.isStillAllowed(tablet.entry));

  // The phone rotates its endpoint key: the entry admitted earlier no longer holds.
  DeviceChain rotated = a.chain();
  extend(rotated, {ChainPayload::RotateEndpoint{phone.entry.id(), Bytes(32, 0x33)}}, owner);
  // A copy takes the rotation. Had the original been updated, the phone's entry would already be
  // refused and the revocation below would prove nothing.
  HostAuthorizer afterRotation = a;
  ASSERT_TRUE(afterRotation.update(rotated));
  EXPECT_FALSE(afterRotation.isStillAllowed(phone.entry));

  DeviceChain revoked = a.chain();
  extend(revoked, {ChainPayload::RevokeGrant{phone.entry.id(), mac.entry.id()}}, owner);
  ASSERT_TRUE(a.update(revoked));
  EXPECT_FALSE(a.isStillAllowed(phone.entry));
  EXPECT_EQ(a.decide(hello(1, phone.entry.id().description(), ""), phone.entry.endpointKey).detail(),
            "no grant for this device on this Mac");
}

TEST_F(HostAuthorizerTest, Update) {
  HostAuthorizer a = authorizer();
  const DeviceChain current = a.chain();

  // Another genesis, and shorter too: differentChain comes first.
  const Device stranger = device(DeviceRoles::signer(), 0x0a, "stranger");
  // One record against the five held, so the length test would refuse it as well; the expected
  // error shows which check runs first.
  DeviceChain foreign =
      DeviceChain::make({DeviceChain::makeGenesis(stranger.entry, stranger.signer, 1).value()}, std::nullopt).value();
  EXPECT_EQ(a.update(foreign), std::unexpected(ChainUpdateError::differentChain));

  // A shorter chain of the same genesis.
  DeviceChain shorter = DeviceChain::make({current.records()[0], current.records()[1]}, std::nullopt).value();
  EXPECT_EQ(a.update(shorter), std::unexpected(ChainUpdateError::notAnExtension));

  // A longer chain that forked before our head.
  DeviceChain fork = DeviceChain::make(std::vector(current.records().begin(), current.records().end() - 1),
                                       std::nullopt)
                         .value();
  // The fork drops the phone's grant and adds two others: 4 + 2 = 6 records against 5. Length
  // therefore cannot be the reason for refusal; the record at index 4 differs.
  extend(fork, {ChainPayload::Grant{tablet.entry.id(), mac.entry.id()}}, owner);
  extend(fork, {ChainPayload::Grant{phone.entry.id(), mac.entry.id()}}, owner);
  ASSERT_GT(fork.records().size(), current.records().size());
  EXPECT_EQ(a.update(fork), std::unexpected(ChainUpdateError::notAnExtension));
  // Three refused updates have left the held chain untouched.
  EXPECT_EQ(a.headHash(), Hex::encode(current.headHash()));

  // The same chain, then an extension.
  EXPECT_TRUE(a.update(current));
  DeviceChain longer = current;
  extend(longer, {ChainPayload::Grant{tablet.entry.id(), mac.entry.id()}}, owner);
  EXPECT_TRUE(a.update(longer));
  EXPECT_EQ(a.headHash(), Hex::encode(longer.records().back().hash()));
  // The tablet had no grant before, so acceptance shows that decisions use the new chain at once.
  EXPECT_EQ(a.decide(hello(1, tablet.entry.id().description(), ""), tablet.entry.endpointKey),
            HandshakeDecision::accept(tablet.entry));
}

}  // namespace
}  // namespace halvern::admission
