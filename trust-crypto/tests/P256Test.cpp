/*
 * Checks P-256 keys, ECDSA signatures and the conversion between raw r ‖ s and DER. RFC 6979
 * vectors and freshly made keys exercise signing and verifying within the library; openssl then
 * cross-checks signatures in both directions, which also takes them through the DER conversion,
 * since verify reads 64 raw bytes while the command reads and writes DER. Several refusal cases
 * start from a good key and change one property.
 */
#include "trust-crypto/P256.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/LowS.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::ascii;
using testing::hex;

// RFC 6979 appendix A.2.5: the P-256 key and its SHA-256 signatures.
constexpr char kPrivate[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// X9.63 uncompressed form: 0x04, then 32 bytes of x and 32 of y, 65 in all.
constexpr char kPublic[] =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

// The message is plain text and goes through ascii; only the signature is hex.
struct VectorCase {
  const char* message;
  const char* signature;  // r ‖ s
};
constexpr VectorCase kVectors[] = {
    {"sample",
     "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
     "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
    {"test",
     "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
     "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
};

TEST(P256Test, Rfc6979VectorsVerifyInBothForms) {
  auto key = P256PublicKey::fromX963(hex(kPublic));
  ASSERT_TRUE(key.has_value());
  auto priv = P256PrivateKey::fromRaw(hex(kPrivate));
  ASSERT_TRUE(priv.has_value());
  EXPECT_EQ(priv->publicKeyX963(), hex(kPublic));
  for (const auto& c : kVectors) {
    SCOPED_TRACE(c.message);
    // The s of "sample" begins with 0xF7, above n/2 (0x7F…), so normalize gives a second signature
    // to verify. The s of "test" begins with 0x01 and comes back unchanged. Verify must take both
    // halves, or the first vector would fail as published.
    const Bytes signature = hex(c.signature);
    EXPECT_TRUE(key->verify(ascii(c.message), signature));
    // n − s is the other valid encoding of the same signature.
    EXPECT_TRUE(key->verify(ascii(c.message), LowS::normalize(signature)) ||
                LowS::normalize(signature) == signature);
    Bytes tampered = signature;
    tampered[40] ^= 0x04;
    EXPECT_FALSE(key->verify(ascii(c.message), tampered));
    EXPECT_FALSE(key->verify(ascii("other"), signature));
  }
}

TEST(P256Test, OwnSignaturesVerifyAndDifferentKeysDoNot) {
  auto a = P256PrivateKey::generate();
  auto b = P256PrivateKey::generate();
  ASSERT_TRUE(a && b);
  auto keyA = P256PublicKey::fromX963(a->publicKeyX963());
  auto keyB = P256PublicKey::fromX963(b->publicKeyX963());
  ASSERT_TRUE(keyA && keyB);
  for (const Bytes& message : {Bytes{}, ascii("x"), Bytes(1000, 0x5A)}) {
    auto signature = a->sign(message);
    ASSERT_TRUE(signature.has_value());
    ASSERT_EQ(signature->size(), 64u);
    EXPECT_TRUE(keyA->verify(message, *signature));
    EXPECT_FALSE(keyB->verify(message, *signature));
  }
}

TEST(P256Test, RefusesKeysThatAreNotCurvePoints) {
  Bytes offCurve = hex(kPublic);
  offCurve[64] ^= 0x01;  // y no longer matches x
  // The same point in its proper 33-byte form: y ends in 0x99, which is odd, hence 0x03. The
  // hybrid prefix 0x07 below has the right parity too, so both are refused for their form and not
  // for a wrong point.
  Bytes compressed = hex("0360fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6");
  Bytes hybrid = hex(kPublic);
  hybrid[0] = 0x07;
  Bytes short64 = hex(kPublic);
  short64.pop_back();
  Bytes xTooLarge = hex(kPublic);
  for (size_t i = 1; i <= 32; ++i) xTooLarge[i] = 0xFF;  // x ≥ p
  struct Case {
    const char* name;
    Bytes key;
  };
  const Case cases[] = {
      {"off the curve", offCurve}, {"compressed", compressed},  {"hybrid prefix", hybrid},
      {"x above p", xTooLarge},    {"all zero", Bytes(65, 0)},  {"64 bytes", short64},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(P256PublicKey::fromX963(c.key).has_value());
  }
}

TEST(P256Test, RefusesPrivateScalarsOutOfRange) {
  // A private scalar must lie between 1 and n − 1, so zero and n itself are the nearest values
  // outside; the 31-byte input fails on length alone.
  const Bytes order(LowS::order.begin(), LowS::order.end());
  EXPECT_FALSE(P256PrivateKey::fromRaw(Bytes(32, 0)).has_value());
  EXPECT_FALSE(P256PrivateKey::fromRaw(order).has_value());
  EXPECT_FALSE(P256PrivateKey::fromRaw(Bytes(31, 1)).has_value());
  Bytes one(32, 0);
  one[31] = 1;
  auto key = P256PrivateKey::fromRaw(one);
  ASSERT_TRUE(key.has_value());
  // 1·G is the generator.
  EXPECT_EQ(Hex::encode(key->publicKeyX963()),
            "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
            "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
}

TEST(P256Test, DerConversionRoundTripsAndIsStrict) {
  for (const auto& c : kVectors) {
    SCOPED_TRACE(c.message);
    // An INTEGER whose top bit is set needs a leading zero byte in DER. Both halves of "sample"
    // do, so it takes 2 + 35 + 35 = 72 bytes, and reading it back must drop the zeros.
    auto der = p256SignatureToDer(hex(c.signature));
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ(p256SignatureFromDer(*der), hex(c.signature));
    Bytes trailing = *der;
    trailing.push_back(0);
    EXPECT_FALSE(p256SignatureFromDer(trailing).has_value());
    EXPECT_FALSE(p256SignatureFromDer(Bytes(der->begin(), der->end() - 1)).has_value());
  }
  // Small r and s keep their leading zeros in the raw form.
  Bytes small(64, 0);
  small[31] = 5;
  small[63] = 7;
  auto der = p256SignatureToDer(small);
  ASSERT_TRUE(der.has_value());
  // A SEQUENCE of 6 bytes holding the INTEGERs 5 and 7, each cut to one byte; reading it back pads
  // both to 32.
  EXPECT_EQ(Hex::encode(*der), "3006020105020107");
  EXPECT_EQ(p256SignatureFromDer(*der), small);
  // A non-minimal INTEGER is BER, not DER.
  EXPECT_FALSE(p256SignatureFromDer(hex("300702020005020107")).has_value());
  EXPECT_FALSE(p256SignatureToDer(Bytes(63, 1)).has_value());
}

TEST(P256Test, OpenSslCommandVerifiesOurSignatures) {
  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  auto key = P256PrivateKey::generate();
  auto other = P256PrivateKey::generate();
  ASSERT_TRUE(key && other);
  const Bytes message = ascii("a device record, checked by openssl");
  auto signature = key->sign(message);
  ASSERT_TRUE(signature.has_value());
  auto der = p256SignatureToDer(*signature);
  ASSERT_TRUE(der.has_value());
  EXPECT_TRUE(testing::opensslVerifiesP256(key->publicKeyX963(), message, *der));
  EXPECT_FALSE(testing::opensslVerifiesP256(other->publicKeyX963(), message, *der));
  EXPECT_FALSE(testing::opensslVerifiesP256(key->publicKeyX963(), ascii("changed"), *der));
  Bytes tampered = *signature;
  tampered[5] ^= 0x10;
  // Byte 5 lies in r. The altered value still converts, so the refusal comes from the signature
  // check and not from malformed DER.
  EXPECT_FALSE(testing::opensslVerifiesP256(key->publicKeyX963(), message, p256SignatureToDer(tampered).value()));
}

TEST(P256Test, VerifiesSignaturesOfTheOpenSslCommand) {
  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  const Bytes message = ascii("signed by openssl");
  const auto made = testing::opensslSignP256(message);
  auto key = P256PublicKey::fromX963(made.publicKey);
  ASSERT_TRUE(key.has_value());
  // openssl may leave s in the upper half, and verify takes it as it is.
  auto raw = p256SignatureFromDer(made.signature);
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(key->verify(message, *raw));
  EXPECT_FALSE(key->verify(ascii("signed by openssl."), *raw));
  EXPECT_FALSE(P256PublicKey::fromX963(hex(kPublic))->verify(message, *raw));
}

}  // namespace
}  // namespace halvern::trust_crypto
