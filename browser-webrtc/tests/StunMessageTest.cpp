/*
 * Checks how received STUN bytes are parsed, searched for attributes and verified. Each test turns
 * hex text into bytes and parses them, which settles only whether the header is acceptable;
 * attribute lookups and the integrity and fingerprint checks are separate steps on the parsed
 * message. A successful parse therefore proves nothing about the attributes or the sender. Known
 * samples cover the valid cases, and small hand-made messages cover the limits.
 */
#include "browser-webrtc/src/stun/Message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "browser-webrtc/src/stun/Integrity.hpp"
#include "browser-webrtc/src/stun/XorAddress.hpp"
#include "browser-webrtc/tests/Hex.hpp"
#include "browser-webrtc/tests/Rfc5769.hpp"

namespace halvern::browser_webrtc::stun {
namespace {

using testing::asBytes;
using testing::hex;
namespace rfc = testing::rfc5769;

TEST(StunMessageTest, Rfc5769SamplesVerify) {
  struct Case {
    const char* name;
    std::string_view message;
    std::string_view mapped;  // empty for the request
    MessageClass cls;
  };
  const Case cases[] = {
      {"request", rfc::kRequest, "", MessageClass::request},
      {"IPv4 response", rfc::kIpv4Response, "192.0.2.1:32853", MessageClass::success},
      {"IPv6 response", rfc::kIpv6Response, "[2001:db8:1234:5678:11:2233:4455:6677]:32853", MessageClass::success},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = hex(c.message);
    const auto m = Message::parse(bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->method(), kBinding);
    EXPECT_EQ(m->messageClass(), c.cls);
    EXPECT_TRUE(m->verifyIntegrity(asBytes(rfc::kPassword)));
    // Only the case of the last letter differs from the real password.
    EXPECT_FALSE(m->verifyIntegrity(asBytes("VOkJxbRl1RmTxUk/WvJxBT")));
    EXPECT_TRUE(m->hasFingerprint());
    EXPECT_TRUE(m->verifyFingerprint());
    // The request carries no mapped address, so its empty string skips this part.
    if (!c.mapped.empty()) {
      const auto a = m->attr(attr::kXorMappedAddress);
      ASSERT_TRUE(a);
      // The transaction ID is needed because an IPv6 address is masked with the cookie and the ID,
      // an IPv4 address with the cookie alone.
      const auto mapped = decodeXorAddress(a->value, m->transactionId());
      ASSERT_TRUE(mapped);
      EXPECT_EQ(base::formatSocketAddress(*mapped), c.mapped);
    }
  }
}

TEST(StunMessageTest, Rfc5769LongTermCredentialVerifies) {
  const auto bytes = hex(rfc::kLongTermRequest);
  const auto m = Message::parse(bytes);
  ASSERT_TRUE(m);
  const auto key = longTermKey(rfc::kLongTermUser, rfc::kLongTermRealm, rfc::kLongTermPassword);
  EXPECT_TRUE(m->verifyIntegrity(key));
  const auto user = m->attr(attr::kUsername);
  ASSERT_TRUE(user);
  // The value is the 18 bytes of the name, without the two padding bytes that follow it in the
  // message.
  EXPECT_EQ(std::string(user->value.begin(), user->value.end()), rfc::kLongTermUser);
  // The password before normalisation ("The<SOFT HYPHEN>M<ª>trIX") gives
  // another key: no normalisation happens here.
  EXPECT_FALSE(m->verifyIntegrity(longTermKey(rfc::kLongTermUser, rfc::kLongTermRealm, "The\xc2\xadM\xc2\xaatrIX")));
  EXPECT_FALSE(m->hasFingerprint());
  // A missing fingerprint counts as not verified, so a caller that accepts messages without one
  // has to ask hasFingerprint() first.
  EXPECT_FALSE(m->verifyFingerprint());
}

TEST(StunMessageTest, AnyFlippedByteBreaksIntegrityOrFingerprint) {
  const auto original = hex(rfc::kIpv4Response);
  // The fingerprint takes 8 bytes, a 4-byte attribute header and a 4-byte value: of 80 bytes, the
  // first 72 are checked for integrity below.
  const size_t integrityEnd = original.size() - 8;  // FINGERPRINT follows MESSAGE-INTEGRITY
  for (size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE(i);
    auto bytes = original;
    bytes[i] ^= 0x01;
    const auto m = Message::parse(bytes);
    // This happens for bytes 2 to 7, where a flip spoils the length or the cookie.
    if (!m) continue;  // header checks caught it
    EXPECT_FALSE(m->verifyFingerprint());
    // MESSAGE-INTEGRITY does not cover the fingerprint behind it, so a flip in the last 8 bytes is
    // left to the fingerprint check alone.
    if (i < integrityEnd) {
      EXPECT_FALSE(m->verifyIntegrity(asBytes(rfc::kPassword)));
    }
  }
}

TEST(StunMessageTest, HeaderChecks) {
  // 28 bytes: the 20-byte header, then 8 bytes of attribute, which is the length the header
  // states.
  const auto good = hex("00 01 00 08 21 12 a4 42 000102030405060708090a0b 0006 0001 61 000000");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<StunError> error;
  };
  // Works on a copy, so each case departs from the good message in one byte only.
  auto with = [&](size_t at, uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size)); };
  auto longer = good;
  longer.push_back(0);
  // The length has to match exactly: 8 bytes follow the header, so 12 and 4 are both refused, as
  // is one extra byte. For the first byte only the top two bits matter, which is why 0x3F passes
  // and 0x40 does not.
  const Case cases[] = {
      {"well formed", good, std::nullopt},
      {"empty", {}, StunError::tooShort},
      // 19 bytes cannot hold a header.
      {"19 bytes", cut(19), StunError::tooShort},
      {"top bit set", with(0, 0x80), StunError::notStun},
      {"second bit set (channel data)", with(0, 0x40), StunError::notStun},
      {"first byte 0x3F", with(0, 0x3F), std::nullopt},
      {"wrong cookie", with(7, 0x43), StunError::badCookie},
      {"length says more", with(3, 0x0C), StunError::badLength},
      {"length says less", with(3, 0x04), StunError::badLength},
      {"trailing byte", longer, StunError::badLength},
      {"header cut after 20", cut(20), StunError::badLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = Message::parse(c.bytes);
    if (c.error) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error(), *c.error);
    } else {
      EXPECT_TRUE(m);
    }
  }
  // A length that is not a multiple of 4 is refused even when it matches.
  auto odd = hex("00 01 00 05 21 12 a4 42 000102030405060708090a0b 0006 0001 61");
  // 20 header bytes plus the stated 5, so the length does match and only the multiple-of-4 rule
  // can refuse it.
  ASSERT_EQ(odd.size(), 25u);
  EXPECT_EQ(Message::parse(odd).error(), StunError::badLength);
}

TEST(StunMessageTest, AttributeWalkStopsAtWhatRunsPastTheEnd) {
  // USERNAME "ab" (padded), then DATA claiming 12 bytes where 8 remain,
  // then REALM, which the walk never reaches.
  const auto bytes = hex(
      "00 01 00 14 21 12 a4 42 000102030405060708090a0b"
      "0006 0002 6162 0000"
      "0013 000C 01020304"
      "0014 0000");
  const auto m = Message::parse(bytes);
  // The header's length is right, so parsing succeeds; the overrun only shows when the attributes
  // are walked.
  ASSERT_TRUE(m);
  const auto user = m->attr(attr::kUsername);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->value.size(), 2u);
  // Counted from the start of the message to the attribute's own header; the value itself begins
  // at 24.
  EXPECT_EQ(user->offset, 20u);
  EXPECT_FALSE(m->attr(attr::kData));
  EXPECT_FALSE(m->attr(attr::kRealm));
  size_t seen = 0;
  m->forEachAttribute([&](const Attribute&) { ++seen; });
  // The overrunning attribute is not handed to the callback in a shortened form.
  EXPECT_EQ(seen, 1u);
  // A value that ends exactly at the end of the message is whole; its
  // padding may be missing only there.
  const auto exact = hex(
      "00 01 00 08 21 12 a4 42 000102030405060708090a0b"
      "0013 0004 01020304");
  const auto e = Message::parse(exact);
  ASSERT_TRUE(e);
  const auto data = e->attr(attr::kData);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->value.size(), 4u);
}

TEST(StunMessageTest, FirstOfARepeatedAttributeWins) {
  const auto bytes = hex(
      "01 01 00 10 21 12 a4 42 000102030405060708090a0b"
      "000D 0004 00000258"
      "000D 0004 0000012C");
  const auto m = Message::parse(bytes);
  ASSERT_TRUE(m);
  const auto lifetime = m->attr(attr::kLifetime);
  ASSERT_TRUE(lifetime);
  // 0x258 is 600, the first value; the second, 0x12C, would read as 300.
  EXPECT_EQ(readU32(lifetime->value), 600u);
}

TEST(StunMessageTest, AttributesAfterIntegrityAreIgnoredButFingerprint) {
  // USERNAME, MESSAGE-INTEGRITY, LIFETIME (appended by someone without the
  // key), FINGERPRINT.
  const auto bytes = hex(
      "01 01 00 30 21 12 a4 42 000102030405060708090a0b"
      "0006 0001 61 000000"
      "0008 0014 0000000000000000000000000000000000000000"
      "000D 0004 00000258"
      "8028 0004 00000000");
  const auto m = Message::parse(bytes);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->attr(attr::kUsername));
  EXPECT_TRUE(m->attr(attr::kMessageIntegrity));
  // The integrity value does not cover what follows it, so a lifetime placed there must look
  // absent. The zero-filled values do not matter, as this test only looks attributes up.
  EXPECT_FALSE(m->attr(attr::kLifetime));
  EXPECT_TRUE(m->attr(attr::kFingerprint));
}

TEST(StunMessageTest, IntegrityOfWrongSizeFails) {
  // A MESSAGE-INTEGRITY of 16 bytes never verifies, whatever the key.
  const auto bytes = hex(
      "01 01 00 14 21 12 a4 42 000102030405060708090a0b"
      "0008 0010 00000000000000000000000000000000");
  const auto m = Message::parse(bytes);
  ASSERT_TRUE(m);
  // HMAC-SHA1 gives 20 bytes, so a 16-byte value has to fail instead of being compared over its
  // shorter length.
  EXPECT_FALSE(m->verifyIntegrity(asBytes("key")));
  // Without one at all, nothing verifies either.
  const auto none = hex("01 01 00 00 21 12 a4 42 000102030405060708090a0b");
  // A bare header with length 0 is well formed, so the result can be dereferenced directly.
  EXPECT_FALSE(Message::parse(none)->verifyIntegrity(asBytes("key")));
}

}  // namespace
}  // namespace halvern::browser_webrtc::stun
