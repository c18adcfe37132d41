/*
 * Checks the text side of mDNS candidates in an SDP offer. names collects the .local names,
 * preferredAddress picks one address from a look-up, and rewrite puts that address into the
 * candidate lines that carried the name.
 */
#include "HalvernHost/server/MdnsCandidates.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace halvern::halvern_host::server {
namespace {

const std::string kName = "0a1b2c3d-4e5f-6789-abcd-ef0123456789.local";

TEST(MdnsCandidatesTest, NamesAreUuidsUnderLocal) {
  struct Case {
    std::string host;
    bool name;
  };
  // A name is 36 characters of hexadecimal digits and hyphens in UUID form, followed by .local, in
  // either case.
  const Case cases[] = {
      {kName, true},
      {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789.LOCAL", true},
      {"0a1b2c3d-4e5f-6789-abcd-ef012345678.local", false},    // one short
      {"0a1b2c3d-4e5f-6789-abcd-ef0123456789.locax", false},
      {"0a1b2c3d_4e5f-6789-abcd-ef0123456789.local", false},
      {"0a1b2c3g-4e5f-6789-abcd-ef0123456789.local", false},
      {"192.0.2.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(MdnsCandidates::isMdnsName(c.host), c.name);
  }
}

TEST(MdnsCandidatesTest, NamesInAnOfferAreDistinctAndAtMostEight) {
  std::string sdp = "v=0\r\n";
  sdp += "a=candidate:1 1 udp 2113937151 " + kName + " 50000 typ host\r\n";
  sdp += "a=candidate:2 1 udp 2113937151 " + kName + " 50001 typ host\r\n";
  sdp += "a=candidate:3 1 udp 2113937151 192.0.2.1 50002 typ host\r\n";
  sdp += "a=candidate:4 1 udp\r\n";
  // The repeated name counts once, while the numeric host and the line that breaks off early are
  // passed over.
  EXPECT_EQ(MdnsCandidates::names(sdp), std::vector<std::string>{kName});
  std::string many;
  for (int i = 0; i < 10; ++i) {
    // The counter fills the first eight digits, so all ten names differ and the result of 8 comes
    // from the limit. These lines end in a bare line feed, which is accepted too.
    many += fmt::format("a=candidate:{} 1 udp 1 {:08x}-4e5f-6789-abcd-ef0123456789.local 5000 typ host\n", i, i);
  }
  EXPECT_EQ(MdnsCandidates::names(many).size(), 8u);
}

TEST(MdnsCandidatesTest, PreferredAddressIsIpv4ThenRoutableIpv6) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::optional<std::string> chosen;
  };
  // IPv4 wins even when it comes last. The IPv6 choice is returned in canonical lower case.
  // Link-local, loopback and unreadable entries are not chosen, so a list with nothing else gives
  // no address.
  const Case cases[] = {
      {"v4 first", {"fe80::1", "2001:db8::1", "192.0.2.9"}, "192.0.2.9"},
      {"routable v6", {"fe80::1", "2001:DB8::1"}, "2001:db8::1"},
      {"only link-local", {"fe80::1"}, std::nullopt},
      {"loopback never", {"127.0.0.1", "::1", "bogus"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MdnsCandidates::preferredAddress(c.addresses), c.chosen);
  }
}

TEST(MdnsCandidatesTest, RewriteReplacesTheNameInEachOfItsLines) {
  // The last line has no line ending and must still be found. Results come without the a= prefix
  // and the line ending, and the line with a numeric host is not among them.
  const std::string sdp = "a=candidate:1 1 udp 2113937151 " + kName + " 50000 typ host generation 0\r\n" +
                          "a=candidate:2 1 udp 2113937151 192.0.2.1 50002 typ host\r\n" +
                          "a=candidate:3 2 udp 2113937151 " + kName + " 50001 typ host";
  EXPECT_EQ(MdnsCandidates::rewrite(sdp, kName, "192.0.2.7"),
            (std::vector<std::string>{"candidate:1 1 udp 2113937151 192.0.2.7 50000 typ host generation 0",
                                      "candidate:3 2 udp 2113937151 192.0.2.7 50001 typ host"}));
  EXPECT_TRUE(MdnsCandidates::rewrite(sdp, "other.local", "192.0.2.7").empty());
}

}  // namespace
}  // namespace halvern::halvern_host::server
