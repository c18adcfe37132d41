/*
 * Checks Ed25519 signing and verifying from three sides: published RFC 8032 vectors, inputs that
 * must be refused, and the openssl command as a second implementation in both directions. Several
 * later tests take the first entry of the vector table as a known good key or signature. Tests
 * that need openssl skip themselves when the command cannot be run, so a skip there means that the
 * cross-check did not take place.
 */
#include "trust-crypto/Ed25519.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::hex;

// Values are hex text, the message included: "af82" stands for two bytes. The seed is 32 bytes and
// the signature 64, R first and then S.
struct Rfc8032Case {
  const char* name;
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3 and "SHA(abc)".
constexpr Rfc8032Case kRfc8032[] = {
    {"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
     "5141438e7a100b"},
    {"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
    {"sha-abc", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17a"
     "d9bef1177331a704"},
};

TEST(Ed25519Test, Rfc8032VectorsSignAndVerify) {
  for (const auto& c : kRfc8032) {
    SCOPED_TRACE(c.name);
    auto key = Ed25519PrivateKey::fromSeed(hex(c.seed));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->publicKey(), hex(c.publicKey));
    auto signature = key->sign(hex(c.message));
    ASSERT_TRUE(signature.has_value());
    // Ed25519 signing is deterministic, so the signature can be compared byte for byte with the
    // published one.
    EXPECT_EQ(*signature, hex(c.signature));
    EXPECT_TRUE(ed25519Verify(hex(c.publicKey), hex(c.message), hex(c.signature)));

    Bytes tampered = hex(c.signature);
    tampered[10] ^= 0x01;
    EXPECT_FALSE(ed25519Verify(hex(c.publicKey), hex(c.message), tampered));
    Bytes longer = hex(c.message);
    longer.push_back(0);
    EXPECT_FALSE(ed25519Verify(hex(c.publicKey), longer, hex(c.signature)));
  }
}

TEST(Ed25519Test, RefusesUnusablePublicKeys) {
  struct Case {
    const char* name;
    const char* key;
  };
  // Keys are little-endian y with the sign of x in the top bit of the last byte. The lowest byte
  // of p is 0xED, so ec…7f is p − 1, or y = −1, while y = p and y = p + 1 would reduce to 0 and 1,
  // the y of the order 4 and identity rows.
  const Case cases[] = {
      // Points of small order (the neutral element, order 2, order 4, order 8).
      {"identity", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"order 4", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
      // Non-canonical encodings: y ≥ p, and x = 0 with the sign bit set.
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"negative zero x", "0100000000000000000000000000000000000000000000000000000000000080"},
      // Wrong lengths.
      {"31 bytes", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f70751"},
      {"33 bytes", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Ed25519PublicKey::isValid(hex(c.key)));
    EXPECT_FALSE(Ed25519PublicKey::fromRaw(hex(c.key)).has_value());
  }
  // The control: a good key passes, so the refusals above do not come from a check that turns
  // everything down.
  EXPECT_TRUE(Ed25519PublicKey::isValid(hex(kRfc8032[0].publicKey)));
}

TEST(Ed25519Test, RefusesMalleatedSignatures) {
  // S + L (the group order, little-endian) is the same scalar but not the
  // canonical encoding: a verifier must refuse it (RFC 8032 5.1.7).
  const Bytes order = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  const auto& c = kRfc8032[0];
  Bytes malleated = hex(c.signature);
  int carry = 0;
  // Adds L to S, which fills bytes 32 to 63 with the lowest byte first, so the carry moves upward.
  // The first step is 0x5F + 0xED = 0x14C: 0x4C is stored and 1 is carried.
  for (size_t i = 0; i < 32; ++i) {
    const int sum = malleated[32 + i] + order[i] + carry;
    malleated[32 + i] = static_cast<uint8_t>(sum & 0xFF);
    carry = sum >> 8;
  }
  // S is below L and L is just above 2^252, so the sum fits in 32 bytes. A carry here would mean
  // that the value had wrapped and was no longer S + L.
  ASSERT_EQ(carry, 0);
  EXPECT_FALSE(ed25519Verify(hex(c.publicKey), hex(c.message), malleated));
  const Bytes truncated(malleated.begin(), malleated.begin() + 63);
  EXPECT_FALSE(ed25519Verify(hex(c.publicKey), hex(c.message), truncated));
}

TEST(Ed25519Test, OpenSslCommandVerifiesOurSignatures) {
  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  auto key = Ed25519PrivateKey::generate();
  ASSERT_TRUE(key.has_value());
  auto other = Ed25519PrivateKey::generate();
  ASSERT_TRUE(other.has_value());
  const Bytes message = testing::ascii("signed by us, checked by openssl");
  auto signature = key->sign(message);
  ASSERT_TRUE(signature.has_value());

  Bytes tampered = *signature;
  // S is below 2^253, so the top bit of its last byte is clear in a valid signature; setting it
  // puts S out of range.
  tampered[63] ^= 0x80;
  EXPECT_TRUE(testing::opensslVerifiesEd25519(key->publicKey(), message, *signature));
  EXPECT_FALSE(testing::opensslVerifiesEd25519(key->publicKey(), message, tampered));
  EXPECT_FALSE(testing::opensslVerifiesEd25519(other->publicKey(), message, *signature));
  EXPECT_FALSE(testing::opensslVerifiesEd25519(key->publicKey(), testing::ascii("another message"), *signature));
}

TEST(Ed25519Test, VerifiesSignaturesOfTheOpenSslCommand) {
  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  const Bytes message = testing::ascii("signed by openssl, checked by us");
  const auto made = testing::opensslSignEd25519(message);
  // The helper reports a failed command with EXPECT and may return empty or short bytes, so the
  // sizes are settled before tampered[0] is indexed.
  ASSERT_EQ(made.publicKey.size(), 32u);
  ASSERT_EQ(made.signature.size(), 64u);
  auto key = Ed25519PublicKey::fromRaw(made.publicKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->verify(message, made.signature));

  Bytes tampered = made.signature;
  tampered[0] ^= 0x01;
  EXPECT_FALSE(key->verify(message, tampered));
  EXPECT_FALSE(key->verify(testing::ascii("signed by openssl, checked by us!"), made.signature));
  EXPECT_FALSE(ed25519Verify(hex(kRfc8032[0].publicKey), message, made.signature));
}

}  // namespace
}  // namespace halvern::trust_crypto
