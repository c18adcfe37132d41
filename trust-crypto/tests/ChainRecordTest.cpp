/*
 * Tests one chain record by itself: its byte layout, decoding, signature check and the identifiers
 * derived from keys. signedBytes is the body that gets signed, encoded adds the signature, and
 * hash covers the encoded form, so a change in layout changes signatures and hashes alike. Most
 * records here carry filler keys and signatures, because encoding and decoding do not check them;
 * SignatureRules uses a real key.
 */
#include "trust-crypto/ChainRecord.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/DeviceChain.hpp"
#include "trust-crypto/Sha256.hpp"
#include "trust-crypto/tests/ChainFixtures.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::cat;
using testing::hex;
using base::Bytes;

// Ids filled with one byte are easy to find in a dump and sort by that byte.
DeviceID idOf(uint8_t b) { return DeviceID::fromRaw(Bytes(32, b)).value(); }

// The key and signature are filler of the right length: enough for layout tests, but not a record
// that verifies.
ChainRecord grantRecord() {
  return ChainRecord{3, Bytes(32, 0xAA), 99, Bytes(65, 0x04), ChainPayload{ChainPayload::Grant{idOf(1), idOf(2)}},
                     Bytes(64, 0x55)};
}

TEST(ChainRecordTest, BodyLayout) {
  const ChainRecord grant = grantRecord();
  // Format 1, kind 1, sequence 8, previous hash 32 and timestamp 8 make 50 bytes. The signer key
  // adds 2 + 65 and the two ids 64, which gives 181; the signature with its count adds 66 for 247.
  EXPECT_EQ(grant.signedBytes().size(), 181u);
  EXPECT_EQ(grant.encoded().size(), 247u);
  // Integers are big-endian: 99 is 0x63, and the key count 65 is 0x0041. The ids have a fixed size
  // and carry no count.
  EXPECT_EQ(grant.signedBytes(), cat({hex("01" "05" "0000000000000003"), Bytes(32, 0xAA), hex("0000000000000063" "0041"),
                                      Bytes(65, 0x04), Bytes(32, 1), Bytes(32, 2)}));
  EXPECT_EQ(grant.encoded(), cat({grant.signedBytes(), hex("0040"), Bytes(64, 0x55)}));

  const DeviceEntry owner{Bytes(65, 0x04), Bytes(32, 0xEE), DeviceRoles{7}, "Mac"};
  const ChainRecord genesis{0, ChainRecord::zeroHash(), 0, Bytes(65, 0x04), ChainPayload{ChainPayload::Genesis{owner}},
                            Bytes(64, 0)};
  // The entry takes 2 + 65 for the identity key, 2 + 32 for the endpoint key, 1 for the roles and
  // 2 + 3 for "Mac", so 107 bytes follow the 117 before the payload.
  EXPECT_EQ(genesis.signedBytes().size(), 224u);
  EXPECT_EQ(genesis.encoded().size(), 290u);
  const Bytes genesisBody = genesis.signedBytes();
  // Skips the 50 fixed bytes, the key count and the key to reach the payload.
  const Bytes payload(genesisBody.begin() + 50 + 2 + 65, genesisBody.end());
  EXPECT_EQ(payload, cat({hex("0041"), Bytes(65, 0x04), hex("0020"), Bytes(32, 0xEE), hex("07" "0003"), testing::ascii("Mac")}));

  const ChainRecord rotate{1, Bytes(32, 0), 0, Bytes(65, 4), ChainPayload{ChainPayload::RotateEndpoint{idOf(9), Bytes(32, 8)}},
                           Bytes(64, 0)};
  const Bytes rotateBody = rotate.signedBytes();
  EXPECT_EQ(rotateBody[1], 4);
  // The last 66 bytes are the id (32), the key count (2) and the new key (32).
  EXPECT_EQ(Bytes(rotateBody.end() - 66, rotateBody.end()), cat({Bytes(32, 9), hex("0020"), Bytes(32, 8)}));
}

TEST(ChainRecordTest, RoundTripAndHash) {
  const DeviceEntry entry{Bytes(65, 4), Bytes(32, 1), DeviceRoles{255}, "n\xc3\xa9"};
  const std::vector<ChainPayload> payloads = {
      {ChainPayload::Genesis{entry}},     {ChainPayload::AddDevice{entry}},
      {ChainPayload::RemoveDevice{idOf(3)}}, {ChainPayload::RotateEndpoint{idOf(4), Bytes(32, 5)}},
      {ChainPayload::Grant{idOf(6), idOf(7)}}, {ChainPayload::RevokeGrant{idOf(8), idOf(9)}},
  };
  for (const ChainPayload& payload : payloads) {
    SCOPED_TRACE(int(payload.kind()));
    // The largest timestamp shows that all 64 bits survive.
    const ChainRecord record{12, Bytes(32, 0x10), 0xFFFFFFFFFFFFFFFF, Bytes(65, 4), payload, Bytes(64, 0x20)};
    auto decoded = ChainRecord::decode(record.encoded());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
    EXPECT_EQ(*decoded, record);
    EXPECT_EQ(decoded->encoded(), record.encoded());
    EXPECT_EQ(record.hash(), toBytes(sha256(record.encoded())));
  }
  // All eight role bits survive.
  auto decoded = ChainRecord::decode(ChainRecord{0, Bytes(32, 0), 0, {}, payloads[0], {}}.encoded());
  // Succeeds although the signer key and signature are empty: decode judges the layout, not
  // whether the record is valid.
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<ChainPayload::Genesis>(decoded->payload.value).owner.roles.rawValue, 255);
}

TEST(ChainRecordTest, DecodeErrors) {
  const Bytes good = grantRecord().encoded();
  Bytes format2 = good;
  // Byte 0 is the format and byte 1 the kind; the edits below change just one of them.
  format2[0] = 2;
  Bytes kind0 = good;
  kind0[1] = 0;
  Bytes kind7 = good;
  kind7[1] = 7;
  const DeviceEntry badName{Bytes(65, 4), Bytes(32, 1), DeviceRoles{1}, "\xff"};
  // Encoding writes the bad name as it is, so the refusal has to come from decode.
  const Bytes badUtf8 = ChainRecord{0, Bytes(32, 0), 0, {}, ChainPayload{ChainPayload::AddDevice{badName}}, {}}.encoded();
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  const Case cases[] = {
      {"format 2", format2, "format 2"},
      {"kind 0", kind0, "kind 0"},
      {"kind 7", kind7, "kind 7"},
      {"trailing byte", cat({good, Bytes{0}}), "trailing bytes"},
      {"empty", {}, "truncated"},
      {"name not utf-8", badUtf8, "invalidValue(utf8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = ChainRecord::decode(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), ChainError::malformed(c.text));
  }
  // Cut anywhere: always "truncated".
  for (size_t n = 0; n < good.size(); ++n) {
    // Prefixes of 0 to 246 bytes end inside each field in turn, including inside the two-byte
    // counts.
    auto decoded = ChainRecord::decode(base::ByteView(good.data(), n));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), ChainError::malformed("truncated")) << n;
  }
}

TEST(ChainRecordTest, OverlongFieldsAreLeftOut) {
  ChainRecord record = grantRecord();
  // 70000 does not fit the two-byte count, whose limit is 65535.
  record.signerKey = Bytes(70000, 4);
  // Neither count nor bytes of the key are written.
  EXPECT_EQ(record.signedBytes().size(), 181u - 2 - 65);
  // With the key gone, the reader takes the first two payload bytes, 01 01, as a key count of 257,
  // more than the bytes that remain.
  EXPECT_FALSE(ChainRecord::decode(record.encoded()).has_value());
}

TEST(ChainRecordTest, SignatureRules) {
  auto device = testing::TestDevice::make(DeviceRoles::of({DeviceRoles::signer(), DeviceRoles::host()}), 1);
  auto record = DeviceChain::makeGenesis(device.entry, device.signer, 5);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->hasValidSignature());
  EXPECT_TRUE(LowS::isLow(record->signature));

  ChainRecord high = *record;
  // Plain ECDSA accepts both s and n − s. Allowing one form keeps a second party from re-encoding
  // a signature and so changing the record's hash.
  high.signature = testing::otherS(record->signature);
  EXPECT_FALSE(high.hasValidSignature());  // valid ECDSA, but high-S
  high.signature = LowS::normalize(high.signature);
  EXPECT_TRUE(high.hasValidSignature());

  ChainRecord changed = *record;
  // The timestamp is part of the signed body, so the old signature no longer fits.
  changed.timestamp = 6;
  EXPECT_FALSE(changed.hasValidSignature());
  ChainRecord shortSig = *record;
  shortSig.signature.pop_back();
  EXPECT_FALSE(shortSig.hasValidSignature());
  ChainRecord notAKey = *record;
  notAKey.signerKey = Bytes(65, 4);
  EXPECT_FALSE(notAKey.hasValidSignature());

  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  // The openssl command checks the signature over the chain label and the body.
  const Bytes message = cat({ChainRecord::signatureDomain(), record->signedBytes()});
  EXPECT_TRUE(testing::opensslVerifiesP256(record->signerKey, message, p256SignatureToDer(record->signature).value()));
  // The same signature fails over the body alone, which shows that the label is really part of the
  // signed message.
  EXPECT_FALSE(testing::opensslVerifiesP256(record->signerKey, record->signedBytes(),
                                            p256SignatureToDer(record->signature).value()));
}

TEST(ChainRecordTest, DeviceIdentifiers) {
  EXPECT_EQ(DeviceID::fromRaw(Bytes(31, 0)).error(), ChainError::malformed("device id length 31"));
  EXPECT_EQ(DeviceID::fromRaw(Bytes(33, 0)).error(), ChainError::malformed("device id length 33"));
  // This is the well-known SHA-256 of "abc": an id is the plain hash of the identity key bytes,
  // with no label.
  EXPECT_EQ(DeviceID::of(testing::ascii("abc")).description(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_LT(idOf(0), idOf(1));
  // The signer's id is computed from the key in the record and is not stored separately.
  EXPECT_EQ(grantRecord().signerID(), DeviceID::of(Bytes(65, 0x04)));
}

}  // namespace
}  // namespace halvern::trust_crypto
