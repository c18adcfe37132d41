/*
 * Checks the set of a machine's own addresses: texts are brought to one canonical form when stored
 * and when looked up, so different spellings match.
 */
#include "HalvernHost/server/LocalAddresses.hpp"

#include <gtest/gtest.h>

namespace halvern::halvern_host::server {
namespace {

TEST(LocalAddressesTest, KeepsCanonicalTextsAndAlwaysCountsLoopback) {
  // Zeros are compressed, letters lowered and the zone after the percent sign removed; texts that
  // are not addresses are left out.
  const LocalAddresses local({"192.0.2.4", "2001:DB8:0:0::1", "fe80::1%eth0", "not an address", "host.example"});
  EXPECT_EQ(local.addresses, (std::set<std::string>{"192.0.2.4", "2001:db8::1", "fe80::1"}));
  struct Case {
    const char* text;
    bool contained;
  };
  // Loopback addresses match without being stored. A host name or an address with a port does not
  // match.
  const Case cases[] = {
      {"192.0.2.4", true},       {"2001:db8:0::1", true}, {"fe80::1%lo", true}, {"127.8.9.1", true},
      {"::1", true},             {"0:0:0:0:0:0:0:1", true}, {"192.0.2.5", false}, {"localhost", false},
      {"192.0.2.4:80", false},   {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(local.contains(c.text), c.contained);
  }
  EXPECT_TRUE(local.containsAny({"x", "198.51.100.1", "192.0.2.4"}));
  EXPECT_FALSE(local.containsAny({"x", "198.51.100.1"}));
}

TEST(LocalAddressesTest, CurrentHoldsTheLoopbackInterface) {
  const LocalAddresses now = LocalAddresses::current();
  EXPECT_TRUE(now.addresses.contains("127.0.0.1"));
}

}  // namespace
}  // namespace halvern::halvern_host::server
