/*
 * Checks how addresses get in and out of the program: text with a port, bare IP text, and the
 * system's sockaddr structures. The two parsing tests walk tables in which a null expected string
 * marks input that must be refused with invalidAddress, while other rows are formatted back and
 * compared. The last test builds system structures by hand and converts them with exact, short and
 * foreign input.
 */
#include "base/SocketAddress.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

namespace halvern::base {
namespace {

TEST(SocketAddressTest, ParsesNumericAddressesOnly) {
  struct Case {
    const char* text;
    const char* formatted;  // null: refused
  };
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"0.0.0.0:65535", "0.0.0.0:65535"},
      {"[::1]:4433", "[::1]:4433"},
      {"[::]:0", "[::]:0"},
      {"[::ffff:10.0.0.1]:5", "10.0.0.1:5"},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1", nullptr},
      {"::1:4433", nullptr},
      {"[127.0.0.1]:1", nullptr},
      {"[::1]4433", nullptr},
      {"localhost:1", nullptr},
      {"1.2.3.4:+5", nullptr},
      // Leading zeros, up to five digits in all.
      {"1.2.3.4:00080", "1.2.3.4:80"},
      {"1.2.3.4:000080", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // A failed ASSERT ends the whole test, not just this row, so the trace is what tells which
    // text broke it.
    SCOPED_TRACE(c.text);
    auto parsed = parseSocketAddress(c.text);
    if (!c.formatted) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind, SocketError::Kind::invalidAddress);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(formatSocketAddress(*parsed), c.formatted);
  }
}

TEST(SocketAddressTest, IpAddressesAreNumericWithoutZone) {
  struct Case {
    const char* text;
    const char* formatted;  // null: refused
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1", {192, 0, 2, 1}},
      {"2001:db8::1", "2001:db8::1", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      // A mapped IPv4 address stays IPv6.
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}},
      {"fe80::1%1", nullptr, {}},
      {"fe80::1%lo", nullptr, {}},
      {"localhost", nullptr, {}},
      {"1.2.3", nullptr, {}},
      {"[::1]", nullptr, {}},
      {"", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseIpAddress(c.text);
    if (!c.formatted) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind, SocketError::Kind::invalidAddress);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->to_string(), c.formatted);
    // The view holds the address in network order, 4 bytes for IPv4 and 16 for IPv6, as the table
    // spells them out.
    const auto bytes = ipAddressBytes(*parsed);
    EXPECT_EQ(std::vector<uint8_t>(bytes.view().begin(), bytes.view().end()), c.bytes);
  }
}

TEST(SocketAddressTest, FromSystemAddressesOfBothFamilies) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // System structures hold port and address in network byte order, hence htons and htonl.
  v4.sin_port = htons(3478);
  v4.sin_addr.s_addr = htonl(0x7f000001);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(443);
  v6.sin6_addr.s6_addr[15] = 1;
  v6.sin6_scope_id = 3;
  sockaddr unix{};
  unix.sa_family = AF_UNIX;
  auto* v4p = reinterpret_cast<const sockaddr*>(&v4);
  auto* v6p = reinterpret_cast<const sockaddr*>(&v6);

  auto a = socketAddressFromSockaddr(v4p, sizeof v4);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(formatSocketAddress(*a), "127.0.0.1:3478");
  auto b = socketAddressFromSockaddr(v6p, sizeof v6);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->port(), 443);
  EXPECT_EQ(b->address().to_v6().scope_id(), 3u);
  EXPECT_TRUE(b->address().is_loopback());
  // Too short for the family, another family, nothing.
  EXPECT_FALSE(socketAddressFromSockaddr(v4p, sizeof v4 - 1));
  // The pointer is to an IPv6 address but the length is that of the smaller IPv4 structure, so
  // trusting the family alone would read past the stated length.
  EXPECT_FALSE(socketAddressFromSockaddr(v6p, sizeof v4));
  EXPECT_FALSE(socketAddressFromSockaddr(&unix, sizeof unix));
  EXPECT_FALSE(socketAddressFromSockaddr(nullptr, 0));
}

}  // namespace
}  // namespace halvern::base
