#include "browser-webrtc/src/stun/Writer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "browser-webrtc/src/stun/Integrity.hpp"
#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/XorAddress.hpp"
#include "browser-webrtc/tests/Hex.hpp"
#include "browser-webrtc/tests/Rfc5769.hpp"

namespace halvern::browser_webrtc::stun {
namespace {

using testing::asBytes;
using testing::hex;
using testing::toHex;

const TransactionId kId{0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

TEST(StunWriterTest, MatchesRfc5769Ipv4ResponseButForTheSoftwareLength) {
  // The sample pads SOFTWARE with a space, which we cannot reproduce with
  // zero padding; its value is 11 bytes, so give the writer the 12 of the
  // sample ("test vector ") to get the same bytes but for that length.
  std::vector<uint8_t> buffer(128);
  Writer w(buffer, messageType(kBinding, MessageClass::success), kId);
  w.attrText(attr::kSoftware, "test vector ");
  w.attrXorAddress(attr::kXorMappedAddress, *base::parseSocketAddress("192.0.2.1:32853"));
  w.integrity(asBytes(testing::rfc5769::kPassword));
  w.fingerprint();
  const auto length = w.finish();
  ASSERT_TRUE(length);
  auto expected = hex(testing::rfc5769::kIpv4Response);
  ASSERT_EQ(*length, expected.size());
  // Only the SOFTWARE length byte differs (12 against 11), and with it the
  // integrity and fingerprint; check the rest and that ours verify.
  buffer.resize(*length);
  EXPECT_EQ(toHex(std::span(buffer).subspan(0, 23)), toHex(std::span(expected).subspan(0, 23)));
  EXPECT_EQ(toHex(std::span(buffer).subspan(24, 24)), toHex(std::span(expected).subspan(24, 24)));
  const auto m = Message::parse(buffer);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->verifyIntegrity(asBytes(testing::rfc5769::kPassword)));
  EXPECT_TRUE(m->verifyFingerprint());
}

TEST(StunWriterTest, RebuildsRfc5769LongTermRequestByteForByte) {
  // This sample pads with zero bytes, as we do, so every byte must match,
  // MESSAGE-INTEGRITY included.
  namespace rfc = testing::rfc5769;
  const TransactionId id{0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72, 0xc0, 0x29, 0xda, 0x41, 0x2e};
  std::vector<uint8_t> buffer(256);
  Writer w(buffer, messageType(kBinding, MessageClass::request), id);
  w.attrText(attr::kUsername, rfc::kLongTermUser);
  w.attrText(attr::kNonce, "f//499k954d6OL34oL9FSTvy64sA");
  w.attrText(attr::kRealm, rfc::kLongTermRealm);
  const auto length =
      w.finishWithIntegrity(longTermKey(rfc::kLongTermUser, rfc::kLongTermRealm, rfc::kLongTermPassword));
  ASSERT_TRUE(length);
  EXPECT_EQ(toHex(std::span(buffer).first(*length)), toHex(hex(rfc::kLongTermRequest)));
}

TEST(StunWriterTest, RoundTripsAttributesWithPadding) {
  std::vector<uint8_t> buffer(256);
  Writer w(buffer, messageType(kAllocate, MessageClass::request), kId);
  w.attr(attr::kData, std::vector<uint8_t>{});
  w.attrText(attr::kUsername, "a");
  w.attrText(attr::kRealm, "abcd");
  w.attrText(attr::kNonce, "abcde");
  w.attrU32(attr::kLifetime, 600);
  const auto length = w.finish();
  ASSERT_TRUE(length);
  // 20 + (4) + (4+4) + (4+4) + (4+8) + (4+4)
  EXPECT_EQ(*length, 60u);
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(buffer[3], 40);
  // Padding bytes are zero.
  EXPECT_EQ(toHex(std::span(buffer).subspan(24, 8)), "0006000161000000");
  const auto m = Message::parse(std::span(buffer).first(*length));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->method(), kAllocate);
  EXPECT_EQ(m->messageClass(), MessageClass::request);
  EXPECT_EQ(m->transactionId(), kId);
  struct Case {
    uint16_t type;
    std::string_view value;
  };
  const Case cases[] = {{attr::kData, ""}, {attr::kUsername, "a"}, {attr::kRealm, "abcd"}, {attr::kNonce, "abcde"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto a = m->attr(c.type);
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(a->value.data()), a->value.size()), c.value);
  }
  EXPECT_EQ(readU32(m->attr(attr::kLifetime)->value), 600u);
}

TEST(StunWriterTest, CapacityBoundaries) {
  struct Case {
    const char* name;
    size_t capacity;
    bool ok;
  };
  // Header 20 + USERNAME "abc" (8) + MESSAGE-INTEGRITY (24) = 52.
  const Case cases[] = {
      {"no room for the header", 19, false},
      {"header only", 20, false},
      {"one short of integrity", 51, false},
      {"exact", 52, true},
      {"roomy", 53, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(c.capacity);
    Writer w(buffer, messageType(kRefresh, MessageClass::request), kId);
    w.attrText(attr::kUsername, "abc");
    const auto length = w.finishWithIntegrity(asBytes("key"));
    EXPECT_EQ(length.has_value(), c.ok);
    if (length) {
      EXPECT_EQ(*length, 52u);
      const auto m = Message::parse(std::span(buffer).first(*length));
      ASSERT_TRUE(m);
      EXPECT_TRUE(m->verifyIntegrity(asBytes("key")));
    }
  }
  // Once not ok, later attributes that would fit are not written either.
  std::vector<uint8_t> buffer(40);
  Writer w(buffer, messageType(kRefresh, MessageClass::request), kId);
  w.attr(attr::kData, std::vector<uint8_t>(20, 1));
  w.attrText(attr::kUsername, "a");
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.size(), 20u);
  EXPECT_FALSE(w.finish());
}

TEST(StunWriterTest, IntegrityCoversTheLengthThatIncludesIt) {
  std::vector<uint8_t> buffer(128);
  Writer w(buffer, messageType(kRefresh, MessageClass::request), kId);
  w.attrU32(attr::kLifetime, 0);
  const auto length = w.finishWithIntegrity(asBytes("k"));
  ASSERT_TRUE(length);
  // The MAC is over the header with length 8 + 24 and the LIFETIME.
  auto header = std::vector<uint8_t>(buffer.begin(), buffer.begin() + 28);
  EXPECT_EQ(header[3], 32);
  const auto mac = hmacSha1(asBytes("k"), header);
  EXPECT_EQ(toHex(std::span(buffer).subspan(32, 20)), toHex(mac));
}

}  // namespace
}  // namespace halvern::browser_webrtc::stun
