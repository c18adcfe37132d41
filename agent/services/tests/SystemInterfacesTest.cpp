/*
 * Tests how network interfaces are summarised from a getifaddrs list and how the primary one is
 * picked from the kernel's route table. The list is built in memory from link, IPv4 and IPv6
 * entries, and several entries with one name collapse into one record. The route table is text in
 * a fake tree, so neither test depends on the network of the machine it runs on.
 */
#include "agent/services/linux/SystemInterfaces.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <deque>

#include "agent/services/tests/FakeTree.hpp"

namespace halvern::agent::services {
namespace {

// Builds a getifaddrs-shaped list in memory.
class FakeList {
 public:
  void inet(const char* name, unsigned flags, const char* address, const char* broadcast) {
    auto& a = v4_.emplace_back();
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    sockaddr_in* b = nullptr;
    if (broadcast) {
      // Adding a second element while the first is still referenced works because a deque does not
      // move its elements when it grows at the end. In a vector, a could be left dangling.
      b = &v4_.emplace_back();
      b->sin_family = AF_INET;
      inet_pton(AF_INET, broadcast, &b->sin_addr);
    }
    add(name, flags, reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(b));
  }
  void link(const char* name, unsigned flags, std::vector<uint8_t> mac) {
    auto& l = ll_.emplace_back();
    l.sll_family = AF_PACKET;
    l.sll_halen = static_cast<unsigned char>(mac.size());
    // The address field of sockaddr_ll has room for 8 bytes, so callers must not pass more.
    std::copy(mac.begin(), mac.end(), l.sll_addr);
    add(name, flags, reinterpret_cast<sockaddr*>(&l), nullptr);
  }
  void inet6(const char* name, unsigned flags) {
    auto& a = v6_.emplace_back();
    a.sin6_family = AF_INET6;
    add(name, flags, reinterpret_cast<sockaddr*>(&a), nullptr);
  }
  const ifaddrs* head() {
    // The entries are linked only here, so call this after the last one is added. The last entry
    // keeps its null ifa_next, which ends the list. The result is valid as long as this object
    // lives.
    for (size_t i = 0; i + 1 < entries_.size(); ++i) entries_[i].ifa_next = &entries_[i + 1];
    return entries_.empty() ? nullptr : &entries_.front();
  }

 private:
  void add(const char* name, unsigned flags, sockaddr* address, sockaddr* broadcast) {
    auto& e = entries_.emplace_back();
    // Only the pointer is kept, so the name has to outlive the list; the tests pass string
    // literals.
    e.ifa_name = const_cast<char*>(name);
    e.ifa_flags = flags;
    e.ifa_addr = address;
    e.ifa_broadaddr = broadcast;
  }
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_in> v4_;
  std::deque<sockaddr_in6> v6_;
  std::deque<sockaddr_ll> ll_;
};

constexpr unsigned kUp = IFF_UP | IFF_BROADCAST;

TEST(SystemInterfacesTest, OneRecordPerInterfaceInFirstSeenOrder) {
  FakeList list;
  list.link("lo", IFF_UP | IFF_LOOPBACK, {0, 0, 0, 0, 0, 0});
  list.inet("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", nullptr);
  list.link("eth0", kUp, {2, 0, 0, 0, 0, 1});
  list.inet("eth0", kUp, "192.0.2.10", "192.0.2.255");
  list.inet("eth0", kUp, "198.51.100.10", "198.51.100.255");  // the later network wins
  list.inet6("wlan0", kUp);
  list.link("down0", IFF_BROADCAST, {2, 0, 0, 0, 0, 3});
  list.inet("ppp0", IFF_UP, "203.0.113.1", "203.0.113.255");  // no broadcast flag
  list.link("ib0", kUp, std::vector<uint8_t>(8, 7));           // not a 6-byte address

  const auto records = interfacesFrom(list.head());
  // Nine entries become four records: lo is dropped as a loopback and down0 because it is not up.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].name, "eth0");
  EXPECT_EQ(records[0].mac->description(), "02:00:00:00:00:01");
  EXPECT_EQ(records[0].broadcast->description(), "198.51.100.255");
  // An interface with nothing but an IPv6 address still gets a record, with neither a MAC nor a
  // broadcast address.
  EXPECT_EQ(records[1], (InterfaceRecord{"wlan0", std::nullopt, std::nullopt}));
  EXPECT_EQ(records[2], (InterfaceRecord{"ppp0", std::nullopt, std::nullopt}));
  EXPECT_EQ(records[3], (InterfaceRecord{"ib0", std::nullopt, std::nullopt}));
  EXPECT_TRUE(interfacesFrom(nullptr).empty());
}

TEST(SystemInterfacesTest, PrimaryIsTheDefaultRouteWithTheLowestMetric) {
  const std::string header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string routes;
    std::optional<std::string> primary;
  };
  // A default route has an all-zero destination and mask, and the lowest bit of its flags says it
  // is up: 0003 counts, 0002 does not. In the first case eth0 wins with metric 100 against 600,
  // although wlan0 is listed first.
  const Case cases[] = {
      {"laptop with wifi and ethernet",
       header + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
           "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
           "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0",
       "eth0"},
      {"only a subnet route", header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0", std::nullopt},
      {"a default route that is down", header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0",
       std::nullopt},
      {"empty table", header, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree tree({{"proc/net/route", c.routes}});
    EXPECT_EQ(primaryInterface(tree.root()), c.primary);
  }
  // A missing route table gives the same result as one without a default route.
  EXPECT_EQ(primaryInterface("/nonexistent-halvern-root"), std::nullopt);
}

}  // namespace
}  // namespace halvern::agent::services
