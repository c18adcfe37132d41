/*
 * Checks which relay hosts an allowlist admits and what becomes of a list of relay URLs passed
 * through it. The first test asks about single host names, with and without local hosts allowed.
 * The second covers the URL side: filter drops what the list does not admit, and endpointRelays
 * builds on that by removing duplicates and falling back to the built-in relays.
 */
#include "HalvernHost/server/RelayAllowlist.hpp"

#include <gtest/gtest.h>

namespace halvern::halvern_host::server {
namespace {

TEST(RelayAllowlistTest, DomainsAdmitThemselvesAndNamesUnderThem) {
  const RelayAllowlist list({"Relay.Example.ORG"}, false);
  EXPECT_EQ(list.domains, std::vector<std::string>{"relay.example.org"});
  struct Case {
    const char* host;
    bool local;
    bool admitted;
  };
  // Matching goes by whole labels: eu.relay.example.org has a dot before the listed domain,
  // badrelay.example.org merely ends in the same letters. Case and one trailing dot make no
  // difference.
  const Case cases[] = {
      {"relay.example.org", false, true},
      {"RELAY.example.org.", false, true},
      {"eu.relay.example.org", false, true},
      {"badrelay.example.org", false, false},
      {"relay.example.org.evil", false, false},
      {"example.org", false, false},
      // Loopback names only when local hosts are allowed.
      {"localhost", false, false},
      {"127.0.0.1", false, false},
      {"::1", false, false},
      {"localhost", true, true},
      {"a.localhost", true, true},
      {"127.0.0.1", true, true},
      {"::1", true, true},
      {"[::1]", true, true},
      {"[::2]", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Built from the already lowercased domains, so the case varies just the local flag.
    const RelayAllowlist l(list.domains, c.local);
    EXPECT_EQ(l.allows(c.host), c.admitted);
  }
}

TEST(RelayAllowlistTest, EndpointRelaysFilterDeduplicateOrFallBack) {
  const RelayAllowlist list({"example.org"}, false);
  const std::vector<std::string> builtIn = {"https://built.example.org"};
  // The host decides, whatever port, path or user name surrounds it. Surviving URLs are returned
  // unchanged and in their order.
  EXPECT_EQ(list.filter({"https://r.example.org:443/x", "not a url", "https://evil.net", "https:///nohost",
                         "https://user@r2.example.org"}),
            (std::vector<std::string>{"https://r.example.org:443/x", "https://user@r2.example.org"}));
  // Nothing survives the filter here, so the built-in relays stand in. In the next check one relay
  // survives, and the built-in ones are not added to it.
  EXPECT_EQ(list.endpointRelays({"https://evil.net"}, builtIn), builtIn);
  EXPECT_EQ(list.endpointRelays({"https://r.example.org", "https://r.example.org"}, builtIn),
            std::vector<std::string>{"https://r.example.org"});
  // The production list refuses loopback whatever server it is for.
  EXPECT_FALSE(RelayAllowlist::current("127.0.0.1").allows("localhost"));
  EXPECT_FALSE(RelayAllowlist::production().allowsLocal);
}

}  // namespace
}  // namespace halvern::halvern_host::server
