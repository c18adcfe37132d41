/*
 * Checks that a signed list of devices keeps an exact byte layout, survives encoding and decoding,
 * and verifies under the host key that signed it but not under another. The fixture builds one
 * two-entry list, and several tests change copies of its encoded bytes at offsets worked out from
 * that layout. make and decode judge form and limits, while verify judges the signature, so a list
 * can be well formed and still fail to verify. The refusal tables pin the exact error, not just
 * the failure.
 */
#include "trust-crypto/TrustList.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/tests/TrustFixtures.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::hex;
using base::Bytes;

// Holds the host key and builders for one app entry and one browser entry. The host key and the
// app identity come from different seeds, so the app's key serves as a foreign host in the verify
// test.
class TrustListTest : public ::testing::Test {
 protected:
  Ed25519PrivateKey hostKey = testing::edKey(testing::kEdSeed2);

  // No voucher is passed, which the list carries as 8 zero bytes, so the voucher has the same
  // width in both entries.
  TrustList::Entry appEntry(std::string label = "phone", bool canApprove = true) const {
    return TrustList::Entry::make(testing::appDevice("iPhone15,2"), testing::appIdentity(), std::move(label), 1700000000,
                                  TrustAddedBy::atMac, std::nullopt, canApprove);
  }
  // Entry::make does not refuse canApprove on a browser, but TrustList::make does. Passing true
  // therefore gives an entry for the refusal table.
  TrustList::Entry browserEntry(bool canApprove = false) const {
    return TrustList::Entry::make(testing::browserDevice(), testing::browserIdentity(), "laptop", 1700000100,
                                  TrustAddedBy::device, Bytes(8, 0xAB), canApprove);
  }
  TrustList sample() const {
    // The decode tests count on these lengths and this order: a 5-byte mac id, a 32-byte
    // fingerprint, and the app entry first.
    auto list = TrustList::sign("mac-1", Bytes(32, 0xF0), 7, 1700000200, TrustMode::on, {appEntry(), browserEntry()},
                                hostKey);
    EXPECT_TRUE(list.has_value()) << list.error().describe();
    return *list;
  }
};

TEST_F(TrustListTest, EmptyListBodyLayout) {
  auto list = TrustList::sign("abc", {}, 1, 2, TrustMode::enforced, {}, hostKey);
  ASSERT_TRUE(list.has_value());
  // The terms are version, mac id with its 2-byte length, host id, fingerprint length, seq, iat,
  // mode and entry count: 58 bytes. The 64-byte signature brings the encoded form to 122.
  EXPECT_EQ(list->body().size(), 1 + (2 + 3) + 32 + 2 + 8 + 8 + 1 + 1u);
  EXPECT_EQ(list->encoded().size(), list->body().size() + 64);
  Bytes expected = testing::cat({hex("01" "0003616263"), hostKey.publicKey(),
                                 hex("0000" "0000000000000001" "0000000000000002" "03" "00")});
  EXPECT_EQ(list->body(), expected);
  EXPECT_TRUE(list->verify(hostKey.publicKey()));
}

TEST_F(TrustListTest, RoundTripsThroughBothForms) {
  const TrustList list = sample();
  auto decoded = TrustList::decode(list.encoded());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  EXPECT_EQ(*decoded, list);
  EXPECT_EQ(decoded->encoded(), list.encoded());
  EXPECT_TRUE(decoded->verify(hostKey.publicKey()));
  auto fromWire = TrustList::decodeWire(list.wire());
  ASSERT_TRUE(fromWire.has_value());
  EXPECT_EQ(*fromWire, list);
  EXPECT_EQ(decoded->entries()[1].voucher, Bytes(8, 0xAB));
  EXPECT_EQ(decoded->entries()[0].voucher, Bytes(8, 0));
}

TEST_F(TrustListTest, OpenSslCommandVerifiesTheSignedMessage) {
  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  const TrustList list = sample();
  // The message is rebuilt by hand as label, zero byte and body, then checked by a separate tool,
  // so a mistake shared by sign and verify would still show.
  Bytes message = testing::ascii(TrustList::domain);
  message.push_back(0x00);
  message.insert(message.end(), list.body().begin(), list.body().end());
  EXPECT_TRUE(testing::opensslVerifiesEd25519(hostKey.publicKey(), message, list.signature()));
  // Without the label's separator the signature is not valid.
  Bytes noSeparator = testing::ascii(TrustList::domain);
  noSeparator.insert(noSeparator.end(), list.body().begin(), list.body().end());
  EXPECT_FALSE(testing::opensslVerifiesEd25519(hostKey.publicKey(), noSeparator, list.signature()));
}

TEST_F(TrustListTest, VerifyRefusesForeignAndUnusableHosts) {
  const TrustList list = sample();
  EXPECT_TRUE(list.verify(hostKey.publicKey()));
  EXPECT_FALSE(list.verify(testing::edKey(testing::kEdSeed1).publicKey()));
  // A key one byte short, or no key at all, is answered with false like any wrong key.
  EXPECT_FALSE(list.verify(Bytes(hostKey.publicKey().begin(), hostKey.publicKey().end() - 1)));
  EXPECT_FALSE(list.verify({}));
  // A list whose host id is a small-order point never verifies, even pinned.
  const Bytes smallOrder = hex("0100000000000000000000000000000000000000000000000000000000000000");
  // make accepts this host id, which has the right length, so the refusal has to come from verify.
  // Equality with the pinned key is not enough.
  auto forged = TrustList::make("mac-1", smallOrder, {}, 1, 1, TrustMode::on, {}, Bytes(64, 0));
  ASSERT_TRUE(forged.has_value());
  EXPECT_FALSE(forged->verify(smallOrder));
}

TEST_F(TrustListTest, EveryBodyByteIsCovered) {
  const TrustList list = sample();
  const Bytes encoded = list.encoded();
  // The loop stops at the end of the body and leaves the signature after it unchanged.
  for (size_t i = 0; i < list.body().size(); ++i) {
    Bytes changed = encoded;
    changed[i] ^= 0x01;
    auto decoded = TrustList::decode(changed);
    // Either outcome is right. At byte 0, version 1 becomes 0 and decode refuses it; at byte 3,
    // the m of the mac id becomes l, which is still readable text, so the signature check has to
    // catch it.
    if (decoded) {
      EXPECT_FALSE(decoded->verify(hostKey.publicKey())) << "byte " << i;
    }
  }
}

TEST_F(TrustListTest, MakeChecksFieldsInOrder) {
  std::vector<TrustList::Entry> tooMany(33, appEntry());
  // These entries are altered after they are built, so the bad states reach the checks in
  // TrustList::make.
  auto kindMismatch = appEntry();
  kindMismatch.identity = testing::browserIdentity();
  auto appWithBrowser = appEntry();
  appWithBrowser.device.browser = BrowserFamily::chrome;
  auto shortVoucher = appEntry();
  shortVoucher.voucher = Bytes(7, 0);
  auto tabLabel = appEntry("a\tb");
  // An e followed by the combining accent U+0301 looks like one letter but is two code points.
  // Labels have to use the composed form.
  auto decomposed = appEntry("Jose\xcc\x81");
  struct Case {
    const char* name;
    std::string macID;
    Bytes hostID;
    Bytes fingerprint;
    std::vector<TrustList::Entry> entries;
    Bytes signature;
    std::optional<TrustFormatError> error;
  };
  const Bytes host(32, 1);
  const Bytes sig(64, 0);
  // Limits are tried on both sides: 64 and 65 bytes for the mac id and the label, 32 and 33 for
  // the entries. An empty mac id and an empty fingerprint are allowed. A signature of zeros passes
  // because make tests its length, not its validity.
  const Case cases[] = {
      {"64-byte mac id", std::string(64, 'm'), host, {}, {}, sig, std::nullopt},
      {"65-byte mac id", std::string(65, 'm'), host, {}, {}, sig, TrustFormatError::tooLarge("mac")},
      {"empty mac id", "", host, {}, {}, sig, std::nullopt},
      {"31-byte host", "m", Bytes(31, 1), {}, {}, sig, TrustFormatError::invalidField("hostID")},
      {"16-byte fingerprint", "m", host, Bytes(16, 2), {}, sig, TrustFormatError::invalidField("dtlsFingerprint")},
      {"33 entries", "m", host, {}, tooMany, sig, TrustFormatError::tooLarge("entries")},
      {"32 entries", "m", host, {}, std::vector<TrustList::Entry>(32, appEntry()), sig, std::nullopt},
      {"63-byte signature", "m", host, {}, {}, Bytes(63, 0), TrustFormatError::invalidField("signature")},
      {"identity kind differs", "m", host, {}, {kindMismatch}, sig, TrustFormatError::invalidField("kind")},
      {"app with browser family", "m", host, {}, {appWithBrowser}, sig, TrustFormatError::invalidField("browser")},
      {"short voucher", "m", host, {}, {shortVoucher}, sig, TrustFormatError::invalidField("voucher")},
      {"approving browser", "m", host, {}, {browserEntry(true)}, sig, TrustFormatError::invalidField("canApprove")},
      {"approving app", "m", host, {}, {appEntry("x", true)}, sig, std::nullopt},
      {"64-byte label", "m", host, {}, {appEntry(std::string(64, 'l'))}, sig, std::nullopt},
      {"65-byte label", "m", host, {}, {appEntry(std::string(65, 'l'))}, sig, TrustFormatError::tooLarge("label")},
      {"label with tab", "m", host, {}, {tabLabel}, sig, TrustFormatError::invalidField("label")},
      {"decomposed label", "m", host, {}, {decomposed}, sig, TrustFormatError::invalidField("label")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = TrustList::make(c.macID, c.hostID, c.fingerprint, 1, 2, TrustMode::observe, c.entries, c.signature);
    if (c.error) {
      ASSERT_FALSE(list.has_value());
      EXPECT_EQ(list.error(), *c.error);
    } else {
      EXPECT_TRUE(list.has_value()) << list.error().describe();
    }
  }
}

TEST_F(TrustListTest, DecodeRefusesMalformedInput) {
  const Bytes good = sample().encoded();
  Bytes version2 = good;
  version2[0] = 2;
  Bytes trailing = good;
  trailing.push_back(0);
  // The mode byte follows version, mac id (2 + 5), host id, fingerprint (2 + 32), seq and iat.
  const size_t modeOffset = 1 + 7 + 32 + 34 + 16;
  Bytes badMode = good;
  badMode[modeOffset] = 4;
  Bytes tooManyEntries = good;
  tooManyEntries[modeOffset + 1] = 33;
  // First entry: device (5 + 10), identity (2 + 32), label (2 + 5), addedAt (8).
  const size_t entry = modeOffset + 2;
  // This gives 92 + 15 + 34 + 7 + 8 = 156. The flags byte is at 165, after addedBy and the 8
  // voucher bytes.
  const size_t addedByOffset = entry + 15 + 34 + 7 + 8;
  Bytes badAddedBy = good;
  badAddedBy[addedByOffset] = 0;
  Bytes badFlags = good;
  badFlags[addedByOffset + 1 + 8] = 2;
  Bytes badIdentity = good;
  // The key starts 17 bytes into the entry, after 15 for the device and 2 for the identity's
  // length.
  for (size_t i = entry + 17; i < entry + 17 + 32; ++i) badIdentity[i] = 0;
  badIdentity[entry + 17] = 1;  // the neutral point: a small-order key
  struct Case {
    const char* name;
    Bytes bytes;
    TrustFormatError error;
  };
  // The buffer holds two entries, so tooLarge for a count of 33 shows that the count is tested
  // before the entries are read. The 8,193 bytes of 1 begin with a supported version, and still
  // the size decides.
  const Case cases[] = {
      {"empty", {}, TrustFormatError::truncated()},
      {"version 2", version2, TrustFormatError::unsupportedVersion(2)},
      {"last byte cut", Bytes(good.begin(), good.end() - 1), TrustFormatError::truncated()},
      {"extra byte", trailing, TrustFormatError::trailingBytes()},
      {"mode 4", badMode, TrustFormatError::invalidField("mode")},
      {"33 entries", tooManyEntries, TrustFormatError::tooLarge("entries")},
      {"addedBy 0", badAddedBy, TrustFormatError::invalidField("addedBy")},
      {"flags 2", badFlags, TrustFormatError::invalidField("flags")},
      {"unusable identity", badIdentity, TrustFormatError::invalidField("identity")},
      {"8,193 bytes", Bytes(8193, 1), TrustFormatError::tooLarge("list")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = TrustList::decode(c.bytes);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(), c.error);
  }
}

TEST_F(TrustListTest, DecodeAppliesTheInitialiserChecks) {
  // A fingerprint of 16 bytes reads fine and is refused by the initialiser.
  TrustList list = sample();
  // Built by hand because make would refuse the 16-byte fingerprint, whose length is the hex 0010.
  // No entries follow the mode, only the signature.
  Bytes body = testing::cat({hex("01" "0001" "6d"), Bytes(32, 1), hex("0010"), Bytes(16, 2),
                             hex("0000000000000001" "0000000000000002" "01" "00"), Bytes(64, 0)});
  EXPECT_EQ(TrustList::decode(body).error(), TrustFormatError::invalidField("dtlsFingerprint"));
  // A browser entry with flags 1.
  auto approving = TrustList::make("m", Bytes(32, 1), {}, 1, 2, TrustMode::on, {browserEntry(false)}, Bytes(64, 0));
  ASSERT_TRUE(approving.has_value());
  Bytes encoded = approving->encoded();
  // With one entry, its flags are the final body byte, just before the 64-byte signature. Flags of
  // 1 are readable, so the refusal comes from the rule about browsers and not from the flags
  // check.
  encoded[encoded.size() - 64 - 1] = 1;
  EXPECT_EQ(TrustList::decode(encoded).error(), TrustFormatError::invalidField("canApprove"));
}

TEST_F(TrustListTest, TextFormLimits) {
  // The largest list, 8,192 bytes, takes 10,923 characters; one character more stands for 8,193
  // bytes.
  EXPECT_EQ(TrustList::decodeWire(std::string(10924, 'A')).error(), TrustFormatError::tooLarge("list"));
  EXPECT_EQ(TrustList::decodeWire(sample().wire() + "=").error(), TrustFormatError::invalidField("base64url"));
  // 10,923 characters pass the length test and reach the binary decoder:
  // 8,192 zero bytes, whose version byte is 0.
  EXPECT_EQ(TrustList::decodeWire(std::string(10923, 'A')).error(), TrustFormatError::unsupportedVersion(0));
}

}  // namespace
}  // namespace halvern::trust_crypto
