/*
 * Checks that a pairing commitment is the SHA-256 of a domain label, a zero byte and a 32-byte
 * nonce, and that nonces of other lengths are refused. The expected digest comes from the openssl
 * command, fed through files in a temporary directory, so it does not depend on the library's own
 * hashing. Matching is then tried with altered, shortened and empty inputs.
 */
#include "trust-crypto/PairCommit.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/PairingNonce.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

TEST(PairCommitTest, CommitmentIsTheLabelledDigest) {
  const Bytes nonce = PairingNonce::random();
  ASSERT_EQ(nonce.size(), 32u);
  EXPECT_NE(PairingNonce::random(), nonce);
  auto commit = PairCommit::make(nonce);
  ASSERT_TRUE(commit.has_value());
  ASSERT_EQ(commit->size(), 32u);

  // The skip comes after the length checks, so those still run on a machine without the command.
  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  // The openssl command's SHA-256 of label, 0x00, nonce.
  testing::TempDir dir;
  testing::writeFile(dir.file("in"), testing::cat({testing::ascii(PairCommit::domain), Bytes{0}, nonce}));
  ASSERT_EQ(testing::run("openssl dgst -sha256 -binary -out " + dir.file("out") + " " + dir.file("in")), 0);
  EXPECT_EQ(testing::readFile(dir.file("out")), *commit);
}

TEST(PairCommitTest, MatchesOnlyTheCommittedNonce) {
  const Bytes nonce(32, 0x5C);
  const Bytes commit = PairCommit::make(nonce).value();
  Bytes otherNonce = nonce;
  // Flips the lowest bit of the last byte, 0x5C to 0x5D. A digest that left out byte 31 would
  // still match this nonce.
  otherNonce[31] ^= 1;
  struct Case {
    const char* name;
    Bytes commit;
    Bytes nonce;
    bool matches;
  };
  const Case cases[] = {
      {"committed nonce", commit, nonce, true},
      {"other nonce", commit, otherNonce, false},
      {"31-byte nonce", commit, Bytes(31, 0x5C), false},
      {"33-byte nonce", commit, Bytes(33, 0x5C), false},
      {"31-byte commitment", Bytes(commit.begin(), commit.end() - 1), nonce, false},
      {"empty", {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairCommit::matches(c.commit, c.nonce), c.matches);
  }
  // A wrong length is an error from make, while matches answers the same nonces with a plain
  // false.
  EXPECT_EQ(PairCommit::make(Bytes(31, 0)).error(), TrustFormatError::invalidField("nonce"));
  EXPECT_EQ(PairCommit::make(Bytes(33, 0)).error(), TrustFormatError::invalidField("nonce"));
}

}  // namespace
}  // namespace halvern::trust_crypto
