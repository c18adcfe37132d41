/*
 * Checks how an endpoint is configured while it binds. Three of the tests put builder calls into a
 * scripted preset, pass it to bind() in the options, and then read both the answers those calls
 * gave and the outcome of bind() itself. The other two bind the default sockets and a custom relay
 * set. A refused builder call shows up in its own answer and does not fail the bind, which fails
 * when no socket is bound at the end.
 */
#include "peer-link/PeerLinkEndpointBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "peer-link/tests/TestSupport.hpp"

namespace halvern::peer_link {
namespace {

using namespace testing;

// Runs a list of builder steps during bind and keeps each answer.
class ScriptedPreset final : public PeerLinkPreset {
 public:
  using Step = std::function<PeerLinkResult<void>(PeerLinkEndpointBuilder&)>;
  explicit ScriptedPreset(std::vector<Step> steps) : steps_(std::move(steps)) {}
  void apply(PeerLinkEndpointBuilder& builder) override {
    for (auto& step : steps_) answers.push_back(step(builder));
  }
  // apply() adds one answer per step and goes on after a refusal, so answers[i] belongs to
  // steps_[i]. Binding twice with the same preset would append a second round and break that
  // match.
  std::vector<PeerLinkResult<void>> answers;

 private:
  std::vector<Step> steps_;
};

TEST(PeerLinkEndpointBuilderTest, TimeoutsAreCheckedWhenSet) {
  struct Case {
    const char* name;
    std::vector<uint64_t> millis;  // 2 or 4 values
    const char* error;              // null when accepted
  };
  // The rows sit on the edges of the allowed ranges: a keep-alive equal to its idle timeout is
  // refused (5000 and 5000, or 3000 and 3000 for a path), 0x100000000 is one more than 2^32-1, and
  // a path idle timeout of 15000 ms passes while 15001 does not.
  const Case cases[] = {
      {"session timeouts", {45000, 5000}, nullptr},
      {"keep-alive zero", {45000, 0}, "keep-alive must be above 0 and below the idle timeout"},
      {"keep-alive equals idle", {5000, 5000}, "keep-alive must be above 0 and below the idle timeout"},
      {"idle too long", {0x100000000ull, 5000}, "idle timeout above 2^32-1 ms"},
      {"path at the limit", {45000, 5000, 15000, 1000}, nullptr},
      {"path above the limit", {45000, 5000, 15001, 1000}, "path idle timeout above the limit of 15 s"},
      {"path keep-alive too long", {45000, 5000, 3000, 3000},
       "path keep-alive must be above 0 and below the path idle timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto preset = std::make_shared<ScriptedPreset>(std::vector<ScriptedPreset::Step>{
        [&](PeerLinkEndpointBuilder& b) {
          // Two values set the session's idle timeout and keep-alive; four values add the same
          // pair for a path.
          return c.millis.size() == 2 ? b.setTimeouts(c.millis[0], c.millis[1])
                                      : b.setTimeouts(c.millis[0], c.millis[1], c.millis[2], c.millis[3]);
        },
        [](PeerLinkEndpointBuilder& b) {
          // The loopback socket comes from a separate step, so bind() succeeds even in the rows
          // where the timeouts are refused.
          b.clearIpTransports();
          return b.bindAddress("127.0.0.1:0");
        }});
    PeerLinkEndpoint::Options options;
    options.preset = preset;
    auto endpoint = PeerLinkEndpoint::bind(std::move(options));
    ASSERT_TRUE(endpoint.has_value());
    ASSERT_EQ(preset->answers.size(), 2u);
    if (c.error) {
      ASSERT_FALSE(preset->answers[0].has_value());
      EXPECT_EQ(preset->answers[0].error().message, c.error);
    } else {
      EXPECT_TRUE(preset->answers[0].has_value());
    }
  }
}

TEST(PeerLinkEndpointBuilderTest, RefusedAddressesLeaveTheOthersBound) {
  auto taken = bindEndpoint();
  // The endpoint in taken must stay alive until the second bind is done, because it is what keeps
  // this port occupied.
  std::string busy = taken->boundSockets().at(0);
  // A good address follows the two bad ones, which shows that binding carries on after a failure.
  std::vector<std::string> addresses = {"127.0.0.1:0", busy, "not-an-address", "[::1]:0"};
  auto preset = std::make_shared<ScriptedPreset>(std::vector<ScriptedPreset::Step>{
      [](PeerLinkEndpointBuilder& b) {
        // This step only prepares the builder, so the answer for addresses[i] is answers[i + 1].
        // Clearing the transports leaves the four addresses below as the only candidates.
        b.applyMinimalPreset();
        b.setPortMapping(false);
        b.preferPrivatePaths(true);
        b.clearIpTransports();
        return PeerLinkResult<void>{};
      },
      [&](PeerLinkEndpointBuilder& b) { return b.bindAddress(addresses[0]); },
      [&](PeerLinkEndpointBuilder& b) { return b.bindAddress(addresses[1]); },
      [&](PeerLinkEndpointBuilder& b) { return b.bindAddress(addresses[2]); },
      [&](PeerLinkEndpointBuilder& b) { return b.bindAddress(addresses[3]); }});
  PeerLinkEndpoint::Options options;
  options.preset = preset;
  auto endpoint = PeerLinkEndpoint::bind(std::move(options));
  ASSERT_TRUE(endpoint.has_value());
  ASSERT_EQ(preset->answers.size(), 5u);
  EXPECT_TRUE(preset->answers[1].has_value());
  ASSERT_FALSE(preset->answers[2].has_value());
  EXPECT_EQ(preset->answers[2].error().kind, PeerLinkError::Kind::bind);
  // Only the start of the message is compared; the text after the colon is left open.
  EXPECT_TRUE(preset->answers[2].error().message.starts_with("cannot bind " + busy + ": "))
      << preset->answers[2].error().message;
  ASSERT_FALSE(preset->answers[3].has_value());
  EXPECT_EQ(preset->answers[3].error().kind, PeerLinkError::Kind::invalidArgument);
  EXPECT_TRUE(preset->answers[4].has_value());
  auto bound = (*endpoint)->boundSockets();
  // Two of the four addresses remain, in the order they were bound. Their ports are not compared
  // because port 0 lets the system choose one.
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_TRUE(bound[0].starts_with("127.0.0.1:"));
  EXPECT_TRUE(bound[1].starts_with("[::1]:"));
  EXPECT_EQ((*endpoint)->addr().directAddresses, bound);
}

TEST(PeerLinkEndpointBuilderTest, BindFailsWithoutAnySocket) {
  auto preset = std::make_shared<ScriptedPreset>(std::vector<ScriptedPreset::Step>{
      [](PeerLinkEndpointBuilder& b) {
        // Clearing without a bindAddress() afterwards leaves nothing to bind. The step itself
        // reports success, so the error below can only come from bind().
        b.clearIpTransports();
        return PeerLinkResult<void>{};
      }});
  PeerLinkEndpoint::Options options;
  options.preset = preset;
  auto endpoint = PeerLinkEndpoint::bind(std::move(options));
  ASSERT_FALSE(endpoint.has_value());
  EXPECT_EQ(endpoint.error(), (PeerLinkError{PeerLinkError::Kind::bind, "no socket bound"}));
}

// Without a preset the endpoint binds both wildcards and is reachable on
// every interface address, loopback included.
TEST(PeerLinkEndpointBuilderTest, DefaultSocketsCoverBothFamilies) {
  PeerLinkEndpoint::Options options;
  // The protocol list is needed for the dial further down: an endpoint without one takes no
  // connections.
  options.alpns = std::vector<base::Bytes>{kAlpn};
  auto server = PeerLinkEndpoint::bind(std::move(options));
  ASSERT_TRUE(server.has_value());
  auto bound = (*server)->boundSockets();
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_TRUE(bound[0].starts_with("0.0.0.0:"));
  EXPECT_TRUE(bound[1].starts_with("[::]:"));
  auto addr = (*server)->addr();
  std::string port = bound[0].substr(bound[0].find(':') + 1);
  EXPECT_NE(std::find(addr.directAddresses.begin(), addr.directAddresses.end(), "127.0.0.1:" + port),
            addr.directAddresses.end());
  EXPECT_FALSE(addr.relayUrl.has_value());
  EXPECT_TRUE((*server)->relayMode().isDisabled());
  // Reachable over loopback only, whatever else the list holds.
  auto client = bindEndpoint(dialOnly());
  // The accept is set up before dialling, because dial() waits for the handshake and an attempt
  // nobody accepts would stay pending.
  auto accepted = acceptNext(**server);
  PeerLinkEndpointAddr loopbackOnly{addr.id, std::nullopt, {"127.0.0.1:" + port}};
  auto conn = dial(*client, loopbackOnly);
  ASSERT_TRUE(conn.has_value()) << conn.error().message;
  EXPECT_TRUE(accepted->get().has_value());
  // online() must complete here too, although no relay is configured.
  Awaited<bool> online;
  (*server)->online([cb = online.callback()]() mutable { cb(true); });
  EXPECT_TRUE(online.get());
}

TEST(PeerLinkEndpointBuilderTest, RelaySetsRefuseDuplicateUrls) {
  PeerLinkRelayMap relays;
  EXPECT_TRUE(relays.insert({"https://relay.example", 7842}));
  // The URL alone decides what a duplicate is: another port value does not make the entry new.
  // URLs are compared as written, so the upper-case host below counts as a second relay, and an
  // empty URL is refused.
  EXPECT_FALSE(relays.insert({"https://relay.example", std::nullopt}));
  EXPECT_TRUE(relays.insert({"https://RELAY.example", std::nullopt}));
  EXPECT_FALSE(relays.insert({"", std::nullopt}));
  EXPECT_EQ(relays.relays().size(), 2u);
  PeerLinkEndpoint::Options options;
  options.relayMode = PeerLinkRelayMode::custom(relays);
  options.preset = std::make_shared<FixedPreset>(std::vector<std::string>{"127.0.0.1:0"});
  auto endpoint = PeerLinkEndpoint::bind(std::move(options));
  ASSERT_TRUE(endpoint.has_value());
  // The expected mode is built a second time from the same map, so the check does not depend on
  // getting the same mode object back.
  EXPECT_EQ((*endpoint)->relayMode(), PeerLinkRelayMode::custom(relays));
}

}  // namespace
}  // namespace halvern::peer_link
