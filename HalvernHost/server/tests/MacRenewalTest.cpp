/*
 * Checks the message signed for a MAC renewal and the text forms of key and signature, by
 * verifying real signatures over that message.
 */
#include "HalvernHost/server/MacRenewal.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/Base64URL.hpp"

namespace halvern::halvern_host::server {
namespace {

std::string text(const base::Bytes& b) { return {b.begin(), b.end()}; }

TEST(MacRenewalTest, MessageIsLabelIdLineFeedNonce) {
  struct Case {
    const char* name;
    const char* macID;
    const char* nonce;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "mac-1", "n0nce", "halvern/mac-renew/v1\nmac-1\nn0nce"},
      // Line feeds inside are signed unchanged.
      {"line feeds", "a\nb", "c\n", "halvern/mac-renew/v1\na\nb\nc\n"},
      {"empty nonce ends with the separator", "m", "", "halvern/mac-renew/v1\nm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(MacRenewal::message(c.macID, c.nonce)), c.expected);
  }
  // The label includes its line feed: 20 characters of text and one separator.
  EXPECT_EQ(MacRenewal::label.size(), 21u);
}

TEST(MacRenewalTest, TextFormsAreUnpaddedBase64UrlThatVerify) {
  // Each round uses a fresh key and nonce, so characters that differ between the standard and the
  // URL alphabet get many chances to appear.
  for (int i = 0; i < 16; ++i) {
    auto key = trust_crypto::Ed25519PrivateKey::generate();
    ASSERT_TRUE(key.has_value());
    const std::string pub = MacRenewal::publicKey(*key);
    const auto sig = MacRenewal::signature("mac", "nonce-" + std::to_string(i), *key);
    ASSERT_TRUE(sig.has_value());
    // Without padding, 32 key bytes take 43 characters and 64 signature bytes take 86.
    EXPECT_EQ(pub.size(), 43u);
    EXPECT_EQ(sig->size(), 86u);
    EXPECT_EQ((pub + *sig).find_first_of("+/="), std::string::npos);
    const auto rawSig = trust_crypto::Base64URL::decode(*sig);
    ASSERT_TRUE(rawSig.has_value());
    EXPECT_TRUE(trust_crypto::ed25519Verify(key->publicKey(), MacRenewal::message("mac", "nonce-" + std::to_string(i)),
                                            *rawSig));
    // The same signature must fail for another nonce, which shows that the nonce is covered.
    EXPECT_FALSE(trust_crypto::ed25519Verify(key->publicKey(), MacRenewal::message("mac", "other"), *rawSig));
  }
}

}  // namespace
}  // namespace halvern::halvern_host::server
