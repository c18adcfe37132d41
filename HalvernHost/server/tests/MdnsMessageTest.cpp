/*
 * Checks the DNS wire format used for mDNS. Queries are compared byte for byte with a packet built
 * by hand. For answers, response assembles packets from records, and addresses must read the
 * matching ones and give nothing for a broken message.
 */
#include "HalvernHost/server/MdnsMessage.hpp"
#include "HalvernHost/server/tests/MdnsTestNames.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvern::halvern_host::server {
namespace {

using base::Bytes;

const std::string kName = "0a1b2c3d-0000-4000-8000-00000000000a.local";

using testing::encodedName;

// DNS numbers are sent with the high byte first.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// A response header and then the given records, each a name (or a
// pointer), type, class, ttl and data.
struct Record {
  Bytes name;
  uint16_t type;
  Bytes data;
};
// The six header fields take 12 bytes and there is no question section, so the first record's name
// starts at offset 12. The default flags mark an authoritative response, and the fourth field must
// match the number of records that follow.
Bytes response(const std::vector<Record>& records, uint16_t flags = 0x8400) {
  Bytes b;
  put16(b, 0);
  put16(b, flags);
  put16(b, 0);
  put16(b, static_cast<uint16_t>(records.size()));
  put16(b, 0);
  put16(b, 0);
  for (const Record& r : records) {
    b.insert(b.end(), r.name.begin(), r.name.end());
    put16(b, r.type);
    put16(b, 0x8001);  // cache flush, class IN
    // The lifetime is one 32-bit number written as two halves, here 120 seconds.
    put16(b, 0);
    put16(b, 120);
    put16(b, static_cast<uint16_t>(r.data.size()));
    b.insert(b.end(), r.data.begin(), r.data.end());
  }
  return b;
}

TEST(MdnsMessageTest, QueryAsksForBothFamiliesByUnicast) {
  const auto q = MdnsMessage::query(kName, 0x1234);
  ASSERT_TRUE(q);
  const Bytes name = encodedName(kName);
  // The header holds the id and a count of two questions. Type 1 asks for A and type 28 for AAAA,
  // and the top bit of the class 0x8001 asks for a unicast reply.
  Bytes expected = {0x12, 0x34, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  for (const uint8_t type : {1, 28}) {
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), {0, type, 0x80, 0x01});
  }
  EXPECT_EQ(*q, expected);
  // No query is made for an empty name, an empty label or a label of 64 characters, as DNS allows
  // 63.
  EXPECT_FALSE(MdnsMessage::query("", 1));
  EXPECT_FALSE(MdnsMessage::query("a..local", 1));
  EXPECT_FALSE(MdnsMessage::query(std::string(64, 'a') + ".local", 1));
}

TEST(MdnsMessageTest, AnswersForTheNameAreRead) {
  const Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The two top bits of 0xC0 mark a compression pointer, and the rest is the offset from the start
  // of the message.
  const Bytes pointer = {0xC0, 12};  // back to the first record's name
  struct Case {
    const char* name;
    Bytes packet;
    std::vector<std::string> expected;
  };
  std::string upper = kName;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A record that does not fit is skipped, but a bad pointer voids the message. Offset 40 lies
  // past the end of that 28-byte packet, and offset 12 in the first record's name points at
  // itself, which a careless reader would follow forever.
  const Case cases[] = {
      {"A and AAAA, the second by pointer",
       response({{encodedName(kName), 1, {192, 0, 2, 7}}, {pointer, 28, v6}}),
       {"192.0.2.7", "2001:db8::1"}},
      {"case does not matter", response({{encodedName(upper), 1, {192, 0, 2, 8}}}), {"192.0.2.8"}},
      {"another name is skipped", response({{encodedName("other.local"), 1, {192, 0, 2, 9}}}), {}},
      {"repeats are dropped",
       response({{encodedName(kName), 1, {192, 0, 2, 7}}, {encodedName(kName), 1, {192, 0, 2, 7}}}),
       {"192.0.2.7"}},
      {"a query is not an answer", response({{encodedName(kName), 1, {192, 0, 2, 7}}}, 0x0000), {}},
      {"an A record of the wrong length is skipped", response({{encodedName(kName), 1, {192, 0, 2}}}), {}},
      {"a forward pointer spoils the message", response({{{0xC0, 40}, 1, {192, 0, 2, 7}}}), {}},
      {"a pointer to itself spoils the message", response({{{0xC0, 12}, 1, {192, 0, 2, 7}}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MdnsMessage::addresses(c.packet, kName), c.expected);
  }
  // Cut anywhere, the message breaks its own counts and reads as nothing.
  const Bytes whole = cases[0].packet;
  // Some of these cuts leave the first record whole, yet its address must not be returned, because
  // the header still promises two records.
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_TRUE(MdnsMessage::addresses({whole.data(), n}, kName).empty()) << n;
  }
}

}  // namespace
}  // namespace halvern::halvern_host::server
