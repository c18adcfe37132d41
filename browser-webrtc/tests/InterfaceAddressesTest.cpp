/*
 * Checks which interface addresses a host may offer. Most rules run over made-up interface
 * entries, so they do not depend on the machine; one test then reads the real list and looks only
 * at loopback.
 */
#include "browser-webrtc/src/lib/InterfaceAddresses.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halvern::browser_webrtc {
namespace {

// An entry that is up and has an address; `extra` adds flags such as IFF_LOOPBACK. The text must
// parse, since the result is dereferenced unchecked.
InterfaceEntry up(std::string_view ip, uint32_t extra = 0) {
  return InterfaceEntry{IFF_UP | extra, true, *base::parseIpAddress(ip)};
}

std::vector<std::string> strings(const std::vector<base::IpAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.to_string());
  return out;
}

TEST(InterfaceAddressesTest, Filtering) {
  struct Case {
    const char* name;
    std::vector<InterfaceEntry> entries;
    bool loopback;
    std::vector<std::string> expected;
  };
  // IPv4 comes before IPv6, each in listed order and without repeats. Loopback is judged by the
  // interface flag and by the address: either one excludes an entry when loopback is off.
  // Otherwise IPv6 must lie in 2000::/3, so 3fff::1 passes and 4000::1 does not.
  const Case cases[] = {
      {"private IPv4 with IPv6 link-local and unique-local",
       {up("192.168.1.20"), up("fe80::1"), up("fd00::5")}, false, {"192.168.1.20"}},
      {"global IPv6 listed first still comes after IPv4",
       {up("2001:db8::7"), up("10.0.0.2"), up("2001:db8::8"), up("172.16.0.1")}, false,
       {"10.0.0.2", "172.16.0.1", "2001:db8::7", "2001:db8::8"}},
      {"same IPv4 on two interfaces", {up("10.0.0.2"), up("10.0.0.2")}, false, {"10.0.0.2"}},
      {"loopback included",
       {up("127.0.0.1", IFF_LOOPBACK), up("::1", IFF_LOOPBACK), up("10.0.0.2")}, true,
       {"127.0.0.1", "10.0.0.2", "::1"}},
      {"loopback left out",
       {up("127.0.0.1", IFF_LOOPBACK), up("::1", IFF_LOOPBACK), up("2001:db8::1", IFF_LOOPBACK), up("10.0.0.2")},
       false, {"10.0.0.2"}},
      {"127/8 on an ordinary interface needs loopback too", {up("127.0.0.2")}, false, {}},
      {"interface down", {InterfaceEntry{0, true, *base::parseIpAddress("10.0.0.2")}}, false, {}},
      {"no address or another family", {InterfaceEntry{IFF_UP, false, {}}, InterfaceEntry{IFF_UP, true, {}}}, false, {}},
      {"unspecified and link-local IPv4", {up("0.0.0.0"), up("169.254.3.4"), up("169.255.0.1")}, false,
       {"169.255.0.1"}},
      {"IPv6 outside 2000::/3", {up("::"), up("::ffff:10.0.0.2"), up("ff02::1"), up("4000::1"), up("3fff::1")}, true,
       {"3fff::1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strings(usableAddresses(c.entries, c.loopback)), c.expected);
  }
}

TEST(InterfaceAddressesTest, SystemListHasLoopbackOnlyWhenAsked) {
  const auto with = interfaceAddresses(true);
  ASSERT_TRUE(with);
  // Needs a machine whose loopback interface is up with 127.0.0.1.
  EXPECT_NE(std::find(with->begin(), with->end(), *base::parseIpAddress("127.0.0.1")), with->end());
  const auto without = interfaceAddresses(false);
  ASSERT_TRUE(without);
  // Also holds for an empty list, so a machine without a network passes.
  EXPECT_TRUE(std::none_of(without->begin(), without->end(), [](const base::IpAddress& ip) { return ip.is_loopback(); }));
}

}  // namespace
}  // namespace halvern::browser_webrtc
