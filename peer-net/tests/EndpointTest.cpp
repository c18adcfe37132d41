// Binding the peer endpoint: keys, protocol list, refused addresses, hints.
#include <gtest/gtest.h>

#include "peer-net/tests/NetTestSupport.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using base::Bytes;

// The context is built from the loop's executor and the sleeper, so both must be declared before
// it; members are initialised in declaration order.
class EndpointTest : public ::testing::Test {
 protected:
  // Wakes whatever still sleeps before the last pass over the loop, so that waiting coroutines can
  // finish while the loop and the sleeper still exist.
  void TearDown() override {
    sleeper->wakeAll();
    loop.run(HostAndViewer::flush());
  }
  Loop loop;
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
  NetContext context{loop.executor(), sleeper};
};

TEST_F(EndpointTest, KeysAndTheirHex) {
  const Bytes key(32, 9);
  auto endpoint = bindEndpoint(context, true, loopbackConfig(), key);
  auto hex = HalvernEndpoint::publicKeyHex(key);
  // The static form derives the public key from the private key alone, with no endpoint bound;
  // both ways must agree. 32 bytes give 64 hex digits.
  ASSERT_TRUE(hex);
  EXPECT_EQ(endpoint->publicKeyHex(), *hex);
  EXPECT_EQ(hex->size(), 64u);
  EXPECT_EQ(endpoint->publicKey().size(), 32u);
  EXPECT_EQ(HalvernEndpoint::publicKeyHex(Bytes(31, 9)).error(), NetError::invalidKey());
  loop.run(endpoint->close());

  // A key one byte short is refused through the returned result, before there is an endpoint to
  // close.
  auto shortKey = HalvernEndpoint::bind(Bytes(31, 1), EndpointMode::loopback, loopbackConfig(),
                                        ConnectionTimeouts::session(), true, context);
  ASSERT_FALSE(shortKey);
  EXPECT_EQ(shortKey.error(), NetError::invalidKey());
  // Without a key the transport picks one: two endpoints differ.
  auto a = bindEndpoint(context, false);
  auto b = bindEndpoint(context, false);
  EXPECT_NE(a->publicKey(), b->publicKey());
  loop.run(a->close());
  loop.run(b->close());
}

TEST_F(EndpointTest, ConfigurationAndPresetFailuresFailTheBind) {
  // The loopback configuration carries a measurement path, which internet mode refuses.
  auto measuring = HalvernEndpoint::bind(std::nullopt, EndpointMode::internet, loopbackConfig(),
                                         ConnectionTimeouts::session(), true, context);
  EXPECT_EQ(measuring.error(), NetError::invalidNetworkConfig("a measurement path is for loopback test endpoints only"));
  // Equal values sit right on the limit: the keep-alive must be strictly below the idle timeout,
  // so 5 and 5 fail.
  auto timeouts = HalvernEndpoint::bind(std::nullopt, EndpointMode::loopback, loopbackConfig(),
                                        ConnectionTimeouts{5, 5, {}, {}}, true, context);
  EXPECT_EQ(timeouts.error(),
            NetError::invalidNetworkConfig("keep-alive must be above 0 and below the idle timeout"));
}

TEST_F(EndpointTest, ConfiguredRelaysReachTheTransportAndAnEmptyListDisablesThem) {
  // Loopback relays only: binding dials them.
  NetworkConfig withRelays = NetworkConfig::ownRelays(std::vector<std::string>{"https://127.0.0.2:9", "http://localhost:3340"}, true);
  auto relayed = bindEndpoint(context, true, withRelays);
  // A reference into the endpoint's transport, so it is used before `relayed` is closed. The
  // disabled check has to come first, as std::get throws when the variant holds no relay map.
  const auto& mode = relayed->transport()->relayMode();
  ASSERT_FALSE(mode.isDisabled());
  const auto& relays = std::get<peer_link::PeerLinkRelayMap>(mode.value).relays();
  ASSERT_EQ(relays.size(), 2u);
  // The https relay gets the QUIC port, the plain http one gets none. The order of the configured
  // list is kept.
  EXPECT_EQ(relays[0], (peer_link::PeerLinkRelayConfig{"https://127.0.0.2:9", NetworkConfig::Relay::ownQuicPort}));
  EXPECT_EQ(relays[1], (peer_link::PeerLinkRelayConfig{"http://localhost:3340", std::nullopt}));
  loop.run(relayed->close());
  auto direct = bindEndpoint(context, true);
  EXPECT_TRUE(direct->transport()->relayMode().isDisabled());
  loop.run(direct->close());
}

TEST_F(EndpointTest, DialOnlyEndpointsAnnounceNoProtocol) {
  auto host = bindEndpoint(context, true);
  // The host has to be accepting before the viewer dials it; `dialOnly` never makes this call.
  auto stream = host->acceptTicketSessions(5'000'000, {}, testTicketVerifier());
  auto dialOnly = bindEndpoint(context, false);
  EndpointTransportOptions quickGiveUp;
  // Half a second, so the dial that must fail ends soon.
  quickGiveUp.config.handshakeTimeoutMicros = 500'000;
  auto viewer = bindEndpoint(context, false, loopbackConfig(), std::nullopt, quickGiveUp);
  // A dial-only endpoint takes no connection; an accepting one takes "halvern/1".
  EXPECT_FALSE(rawDial(*viewer, dialOnly->address()));
  EXPECT_TRUE(rawDial(*viewer, host->address()));
  loop.run(viewer->close());
  loop.run(dialOnly->close());
  loop.run(host->close());
}

TEST_F(EndpointTest, HintsStartWithTheCurrentAddress) {
  auto endpoint = bindEndpoint(context, true);
  auto hints = endpoint->addressHints();
  EXPECT_FALSE(hints.isEmpty());
  EXPECT_EQ(hints.relayURL, std::nullopt);  // relays are disabled in this configuration
  EXPECT_EQ(hints.directAddresses, endpoint->boundSockets());
  auto changes = endpoint->addressHintChanges();
  // The stream comes in as a parameter because a coroutine lambda's captures live in the closure
  // object, not in the coroutine's frame.
  auto first = loop.run([](AddressHintStream* stream) -> asio::awaitable<std::optional<AddressHints>> {
    co_return co_await stream->next();
  }(changes.get()));
  // The first item is the current value, so a subscriber needs no separate call to addressHints()
  // to start from.
  EXPECT_EQ(first, hints);
  loop.run(endpoint->online());
  changes.reset();
  loop.run(endpoint->close());
}

}  // namespace
}  // namespace halvern::peer_net
