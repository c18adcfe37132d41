/*
 * Checks the way from a STUN or TURN URL to a numeric address with port. parse splits the URL,
 * resolve filters hosts through the allowlist and looks them up with the resolver it is given, and
 * address writes the result. The refresh delay and the look-up through the system are tested apart
 * from that. Coroutines run on a local io_context until it has no work left.
 */
#include "HalvernHost/server/IceServers.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <map>

namespace halvern::halvern_host::server {
namespace {

using IceServers::Location;
using IceServers::Scheme;

TEST(IceServersTest, ParsesTheUrlGrammar) {
  struct Case {
    const char* url;
    std::optional<Location> expected;
  };
  // A missing port becomes 3478. The scheme is matched without regard to case, while the host
  // keeps its spelling. An IPv6 host needs brackets, because its colons would otherwise mix with
  // the one before the port. A port may have a plus sign or a leading zero but must lie between 1
  // and 65535. A STUN URL passes with a bare question mark but not with transport=udp.
  const Case cases[] = {
      {"stun:relay.example", Location{Scheme::stun, "relay.example", 3478}},
      {"TURN:Relay.Example:443?transport=UDP", Location{Scheme::turn, "Relay.Example", 443}},
      // Transport must be UDP for both schemes; other query items pass on TURN only.
      {"turn:h?transport=tcp", std::nullopt},
      {"stun:h:3478?transport=udp", std::nullopt},
      {"turn:h?foo=bar", Location{Scheme::turn, "h", 3478}},
      {"turn:h?transport", Location{Scheme::turn, "h", 3478}},
      {"stun:h?", Location{Scheme::stun, "h", 3478}},
      // Brackets for IPv6.
      {"turn:[2001:db8::1]:5349", Location{Scheme::turn, "2001:db8::1", 5349}},
      {"turn:2001:db8::1", std::nullopt},
      {"turn:[2001:db8::1]5349", std::nullopt},
      {"turn:[2001:db8::1", std::nullopt},
      // Ports.
      {"stun:h:", std::nullopt},
      {"stun:h:0", std::nullopt},
      {"stun:h:65536", std::nullopt},
      {"stun:h:-1", std::nullopt},
      {"stun:h:+3478", Location{Scheme::stun, "h", 3478}},
      {"stun:h:03478", Location{Scheme::stun, "h", 3478}},
      {"stun:h:65535", Location{Scheme::stun, "h", 65535}},
      // Host characters.
      {"stun://h", std::nullopt},
      {"turn:user@h", std::nullopt},
      {"stun:h_1", std::nullopt},
      {"stun:h%41", std::nullopt},
      {"stun:", std::nullopt},
      {"stun:ünï.example", Location{Scheme::stun, "ünï.example", 3478}},
      // Schemes.
      {"stuns:h", std::nullopt},
      {"turns:h", std::nullopt},
      {" stun:h", std::nullopt},
      {"h", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IceServers::parse(c.url), c.expected);
  }
}

TEST(IceServersTest, RefreshDelayIsHalfTheTtlWithinBounds) {
  struct Case {
    std::optional<int64_t> ttl;
    double delay;
  };
  // Zero and negative lifetimes count as missing and give 900. Otherwise the half is kept between
  // 60 and 1800: 100 gives 50 and is raised to 60, 601 gives 300.5 without rounding, and 3600
  // meets the upper bound exactly.
  const Case cases[] = {{std::nullopt, 900}, {0, 900}, {-3, 900}, {1, 60},       {100, 60},
                        {120, 60},           {601, 300.5}, {3600, 1800}, {1 << 30, 1800}};
  for (const Case& c : cases) {
    // The -999 is just a label in the trace for a missing lifetime.
    SCOPED_TRACE(c.ttl.value_or(-999));
    EXPECT_DOUBLE_EQ(IceServers::refreshDelay(c.ttl), c.delay);
  }
}

// Runs one resolve to its end and returns the result. Hosts without an entry in answers resolve to
// nothing, and asked, if given, collects the look-ups in order.
IceServers::Resolved resolveWith(NetworkSettings settings, RelayAllowlist allowlist,
                                 std::map<std::string, std::vector<std::string>> answers,
                                 std::vector<std::string>* asked = nullptr) {
  boost::asio::io_context io;
  IceServers::Resolved out;
  // The host is taken by value, so the coroutine owns its text for as long as it runs.
  auto resolver = [answers, asked](std::string host) -> boost::asio::awaitable<std::vector<std::string>> {
    if (asked) asked->push_back(host);
    const auto it = answers.find(host);
    co_return it == answers.end() ? std::vector<std::string>{} : it->second;
  };
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out = co_await IceServers::resolve(std::move(settings), std::move(allowlist), resolver);
      },
      boost::asio::detached);
  // Returns once the coroutine is done, so the locals it holds by reference outlive it.
  io.run();
  return out;
}

TEST(IceServersTest, ResolvesInOrderTakingOneAddressPerFamily) {
  const RelayAllowlist allow({"example.org"}, false);
  const std::map<std::string, std::vector<std::string>> answers = {
      {"a.example.org", {"2001:db8::5", "192.0.2.5", "192.0.2.6"}},
      {"b.example.org", {"192.0.2.5"}},
      {"v6.example.org", {"2001:db8::9"}},
  };
  NetworkSettings settings;
  settings.iceServers = {
      {{"stun:a.example.org", "stun:b.example.org", "stun:elsewhere.net", "bogus"}, std::nullopt, std::nullopt},
      {{"turn:a.example.org", "turn:v6.example.org:80", "turn:a.example.org"}, "u", "c"},
      {{"turn:a.example.org:1"}, "", "c"},
  };
  std::vector<std::string> asked;
  const auto resolved = resolveWith(settings, allow, answers, &asked);
  EXPECT_EQ(resolved.stun, (std::vector<std::string>{"192.0.2.5:3478", "[2001:db8::5]:3478"}));
  // A TURN URL yields one address here, IPv4 if there is one, so 2001:db8::5 is absent. The
  // repeated URL adds nothing, and neither does the entry with an empty user name.
  EXPECT_EQ(resolved.turn, (std::vector<IceServers::TurnServer>{{"192.0.2.5:3478", "u", "c"},
                                                                {"[2001:db8::9]:80", "u", "c"}}));
  // The refused host is never looked up; a TURN URL without credentials is.
  EXPECT_EQ(asked, (std::vector<std::string>{"a.example.org", "b.example.org", "a.example.org", "v6.example.org",
                                             "a.example.org", "a.example.org"}));
  // IPv6 addresses get brackets so that the port can be told apart.
  EXPECT_EQ(IceServers::address("192.0.2.7", 3478), "192.0.2.7:3478");
  EXPECT_EQ(IceServers::address("2001:db8::7", 1), "[2001:db8::7]:1");
}

TEST(IceServersTest, SystemResolveGivesNumericLoopbackTexts) {
  boost::asio::io_context io;
  // The system look-ups are given an executor of their own, apart from the context that runs the
  // coroutine.
  boost::asio::thread_pool pool(1);
  std::vector<std::string> numeric, name, none;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        numeric = co_await IceServers::systemResolve("127.0.0.1", pool.get_executor());
        name = co_await IceServers::systemResolve("localhost", pool.get_executor());
        // A name that cannot be resolved must give an empty list and not an exception, which would
        // skip the end of the coroutine.
        none = co_await IceServers::systemResolve("no such host.invalid", pool.get_executor());
      },
      boost::asio::detached);
  io.run();
  pool.join();
  EXPECT_EQ(numeric, std::vector<std::string>{"127.0.0.1"});
  // Whether localhost gives IPv4, IPv6 or both depends on the machine, so the test asks merely for
  // some answer.
  EXPECT_FALSE(name.empty());
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace halvern::halvern_host::server
