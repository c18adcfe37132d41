// CRC-32, the long-term key and HMAC-SHA1 against the openssl command, XOR
// addresses, ChannelData and the debug summary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "browser-webrtc/src/stun/ChannelData.hpp"
#include "browser-webrtc/src/stun/Crc32.hpp"
#include "browser-webrtc/src/stun/Integrity.hpp"
#include "browser-webrtc/src/stun/Summary.hpp"
#include "browser-webrtc/src/stun/XorAddress.hpp"
#include "browser-webrtc/tests/Hex.hpp"
#include "browser-webrtc/tests/Rfc5769.hpp"
#include "test-support/ChildProcess.hpp"

namespace halvern::browser_webrtc::stun {
namespace {

using testing::asBytes;
using testing::hex;
using testing::toHex;

// Runs a shell command and returns its standard output.
std::string run(const std::string& command) {
  // lastWord() takes whatever ends this output, so stderr stays uncaptured to keep diagnostics
  // from being read as the digest.
  test_support::RunOptions options;
  options.captureStderr = false;
  return test_support::runShell(command, options).output;
}

// The hex digest the openssl command prints last on its line.
std::string lastWord(const std::string& line) {
  // Finds the last character that is neither space nor newline, then the space before it. For "x=
  // ab\n" end is 4 and start is 2, so substr(3, 2) gives "ab". With no space, start is npos and
  // start + 1 wraps to 0, which returns the whole word; empty output gives an empty string, so a
  // failed command shows up as a mismatch.
  const auto end = line.find_last_not_of(" \n");
  const auto start = line.find_last_of(" ", end);
  return line.substr(start + 1, end - start);
}

TEST(Crc32Test, KnownValues) {
  struct Case {
    std::string_view input;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(crc32(asBytes(c.input)), c.crc);
  }
  // Running in two steps gives the same value.
  EXPECT_EQ(crc32Update(crc32(asBytes("1234")), asBytes("56789")), 0xCBF43926u);
}

// Gives each test a scratch directory whose files the openssl command reads as input, so arbitrary
// bytes need no shell quoting.
class OpensslTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries running at the same time out of each other's directory.
    // Tests within one process can reuse the name because TearDown() removes the whole tree.
    dir_ = std::filesystem::temp_directory_path() / ("stun-openssl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(std::string_view contents) {
    const auto path = dir_ / ("in" + std::to_string(count_++));
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path reaches openssl. Binary mode and the explicit size keep the
    // contents exact; an added newline would change the digest.
    std::ofstream(path, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return path.string();
  }
  std::filesystem::path dir_;
  // Numbers the files so that a second call in the same test doesn't overwrite the first; it
  // restarts at 0 because gtest builds a new fixture for each test.
  int count_ = 0;
};

TEST_F(OpensslTest, LongTermKeyIsMd5OfTheJoinedTexts) {
  struct Case {
    std::string_view user, realm, credential;
  };
  const Case cases[] = {
      {"u", "t", "p"},
      {"", "", ""},
      {" spaced ", "realm.example", " p w "},  // no trimming
      {testing::rfc5769::kLongTermUser, "example.org", "TheMatrIX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // The separators stay even when the parts are empty: "u", "t", "p" joins to "u:t:p" and three
    // empty texts to "::".
    const std::string joined = std::string(c.user) + ":" + std::string(c.realm) + ":" + std::string(c.credential);
    const auto expected = lastWord(run("openssl dgst -md5 " + file(joined)));
    EXPECT_EQ(toHex(longTermKey(c.user, c.realm, c.credential)), expected);
  }
}

TEST_F(OpensslTest, HmacSha1MatchesOpenssl) {
  const std::string key = "VOkJxbRl1RmTxUk/WvJxBt";
  const std::string first = "first part ";
  const std::string second = "and the second";
  // The key is passed as hex so that its bytes reach openssl unchanged by the shell or by option
  // parsing.
  const auto expected =
      lastWord(run("openssl dgst -sha1 -mac HMAC -macopt hexkey:" + toHex(asBytes(key)) + " " + file(first + second)));
  // The MAC over two spans must equal the MAC over their concatenation, so a caller can hash a
  // message in pieces without joining them first.
  EXPECT_EQ(toHex(hmacSha1(asBytes(key), asBytes(first), asBytes(second))), expected);
  EXPECT_EQ(toHex(hmacSha1(asBytes(key), asBytes(first + second))), expected);
}

TEST(XorAddressTest, DecodeBoundaries) {
  const TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto v4 = encodeXorAddress(*base::parseSocketAddress("192.0.2.1:32853"), id);
  const auto v6 = encodeXorAddress(*base::parseSocketAddress("[2001:db8::1]:443"), id);
  // Both forms start with 4 bytes, of which the second is the family and the last two the port;
  // the address adds 4 bytes for IPv4 (8) or 16 for IPv6 (20).
  ASSERT_EQ(v4.size, 8u);
  ASSERT_EQ(v6.size, 20u);
  auto bytes = [](const XorAddressValue& v, size_t n) { return std::vector<uint8_t>(v.bytes.begin(), v.bytes.begin() + static_cast<long>(n)); };
  // Changes only the family byte of a valid IPv4 value, so a rejection can't come from the length
  // or the address.
  auto family = [&](uint8_t f) {
    auto b = bytes(v4, 8);
    b[1] = f;
    return b;
  };
  auto longer = bytes(v4, 8);
  longer.push_back(9);
  struct Case {
    const char* name;
    std::vector<uint8_t> value;
    std::optional<std::string> decoded;
  };
  // The needed length follows from the family: 8 bytes are enough for IPv4 but must be refused
  // when the family byte says IPv6. Surplus bytes are ignored, while one byte too few is an error.
  const Case cases[] = {
      {"IPv4", bytes(v4, 8), "192.0.2.1:32853"},
      {"IPv4 with extra bytes", longer, "192.0.2.1:32853"},
      {"7 bytes", bytes(v4, 7), std::nullopt},
      {"IPv6", bytes(v6, 20), "[2001:db8::1]:443"},
      {"IPv6 of 19 bytes", bytes(v6, 19), std::nullopt},
      {"IPv6 of 8 bytes", bytes(v6, 8), std::nullopt},
      {"family 0", family(0), std::nullopt},
      {"family 3", family(3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decodeXorAddress(c.value, id);
    // Must be an ASSERT: the body below dereferences c.decoded on the strength of decoded alone.
    ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
    if (decoded) {
      EXPECT_EQ(base::formatSocketAddress(*decoded), *c.decoded);
      if (decoded->address().is_v6()) {
        EXPECT_EQ(decoded->address().to_v6().scope_id(), 0u);
      }
    }
  }
  // The IPv6 form depends on the transaction id; IPv4 does not.
  const TransactionId other{};
  EXPECT_EQ(base::formatSocketAddress(*decodeXorAddress(v4.view(), other)), "192.0.2.1:32853");
  EXPECT_NE(base::formatSocketAddress(*decodeXorAddress(v6.view(), other)), "[2001:db8::1]:443");
}

TEST(ChannelDataTest, ParseBoundaries) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::optional<uint16_t> number;
    size_t payload = 0;
  };
  // The header is 4 bytes, a 16-bit number and a 16-bit payload length. "4001 0004 616263"
  // announces 4 bytes but carries 3, so it is refused, while bytes past the announced length are
  // left out of the payload. The first byte must lie in 0x40 to 0x7f, and the cases on either side
  // of that range fail.
  const Case cases[] = {
      {"empty payload", "4000 0000", 0x4000, 0},
      {"three bytes", "4000 00", std::nullopt},
      {"payload", "4001 0003 616263", 0x4001, 3},
      {"trailing bytes ignored", "4001 0003 616263 00 ffff", 0x4001, 3},
      {"payload cut short", "4001 0004 616263", std::nullopt},
      {"top of the 01 range", "7fff 0001 61", 0x7FFF, 1},
      {"first byte 0x3f is STUN", "3fff 0001 61", std::nullopt},
      {"first byte 0x80", "8000 0001 61", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a named variable because the parsed payload points into it and is inspected
    // afterwards.
    const auto bytes = hex(c.bytes);
    const auto data = ChannelData::parse(bytes);
    ASSERT_EQ(data.has_value(), c.number.has_value());
    if (data) {
      EXPECT_EQ(data->number, *c.number);
      EXPECT_EQ(data->payload.size(), c.payload);
      // Comparing pointers shows that the payload is a view into the datagram just past the
      // header, not a copy, so it is valid only as long as the datagram buffer.
      EXPECT_EQ(data->payload.data(), bytes.data() + 4);
    }
  }
}

TEST(ChannelDataTest, WriteBoundaries) {
  // Exactly 4 header bytes plus the 4 of "abcd"; the 5-byte payload below would need 9.
  std::vector<uint8_t> out(8);
  const auto length = ChannelData::write(0x4abc, asBytes("abcd"), out);
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, 8u);  // no padding
  EXPECT_EQ(toHex(out), "4abc000461626364");
  EXPECT_FALSE(ChannelData::write(0x4000, asBytes("abcde"), out));  // one over the capacity
  // Both buffers exceed 65,536 + 4 bytes, so the refusal below can only come from the length field
  // and not from the capacity.
  const std::vector<uint8_t> big(70'000);
  std::vector<uint8_t> room(70'000);
  EXPECT_EQ(ChannelData::write(0x4000, std::span(big).first(65'535), room), 65'539u);
  EXPECT_FALSE(ChannelData::write(0x4000, std::span(big).first(65'536), room));  // the length field is 16 bits
}

TEST(StunSummaryTest, Formats) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string_view summary;
  };
  // The class bits 0x0100 and 0x0010 sit in between the method bits and are printed in place,
  // unshifted. For 0x0113 they give class 0x0110 and leave method 3; for 0x3fff, removing them and
  // closing the gaps leaves twelve ones, 0xfff. Input that isn't a STUN message, such as one with
  // another cookie, falls back to its byte count.
  const Case cases[] = {
      {"allocate success", "0103 0000 2112a442 000102030405060708090a0b", "method 0x003 class 0x0100"},
      {"binding request", "0001 0000 2112a442 000102030405060708090a0b", "method 0x001 class 0x0000"},
      {"error response", "0113 0000 2112a442 000102030405060708090a0b", "method 0x003 class 0x0110"},
      {"data indication", "0017 0000 2112a442 000102030405060708090a0b", "method 0x007 class 0x0010"},
      {"top method bits", "3fff 0000 2112a442 000102030405060708090a0b", "method 0xfff class 0x0110"},
      {"bad cookie", "0103 0000 2112a443 000102030405060708090a0b", "20 bytes"},
      {"channel data", "4000 0001 61", "5 bytes"},
      {"empty", "", "0 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(hex(c.bytes)), c.summary);
  }
}

}  // namespace
}  // namespace halvern::browser_webrtc::stun
