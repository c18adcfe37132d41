/*
 * Builds a transport endpoint from a key, a network configuration and timeouts, and wraps it for
 * the rest of the program. bind() checks its inputs before the transport opens anything, then asks
 * the preset whether applying it failed, and only then creates the wrapper. The asynchronous
 * operations copy the shared endpoint pointer, so the transport object stays alive while they
 * wait.
 */
#include "peer-net/HalvernEndpoint.hpp"

#include <future>

#include "peer-net/AddressWatcher.hpp"
#include "peer-net/BindPlan.hpp"
#include "peer-net/HalvernPreset.hpp"
#include "peer-net/detail/Await.hpp"
#include "peer-net/detail/Counters.hpp"
#include "viewer-protocol/HalvernProtocol.hpp"
#include "viewer-protocol/WireEnum.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;
using peer_link::PeerLinkEndpoint;
using peer_link::PeerLinkResult;
using base::Bytes;

// Built on the first call, which the language makes thread-safe for a local static; the returned
// reference stays valid until static destruction.
const Bytes& halvernALPN() {
  static const Bytes alpn = [] {
    const auto text = viewer_protocol::HalvernProtocol::alpn;
    return Bytes(text.begin(), text.end());
  }();
  return alpn;
}

namespace {

// Writes the high four bits first, so 0x0a becomes "0a" and 32 bytes give 64 lowercase digits.
std::string hexOf(const std::array<uint8_t, 32>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace

NetResult<std::shared_ptr<HalvernEndpoint>> HalvernEndpoint::bind(std::optional<Bytes> secretKey, Mode mode,
                                                                  const NetworkConfig& network,
                                                                  const ConnectionTimeouts& timeouts,
                                                                  bool acceptsConnections, NetContext context,
                                                                  TransportOptions transport) {
  std::optional<peer_link::PeerLinkSecretKey> key;
  if (secretKey) {
    // The length is tested first so that a wrong size is reported as invalidKey; a refusal by the
    // parser is a transport error.
    if (secretKey->size() != 32) return netFailure(NetError::invalidKey());
    auto parsed = peer_link::PeerLinkSecretKey::fromBytes(*secretKey);
    if (!parsed) return netFailure(NetError::transport(parsed.error()));
    key = *parsed;
  }
  auto plan = BindPlan::make(network, mode);
  if (!plan) return std::unexpected(plan.error());
  // milliseconds() says only that the values are invalid, so problem() is asked again for the text
  // of the broken rule.
  auto millis = timeouts.milliseconds();
  if (!millis) {
    return netFailure(NetError::invalidNetworkConfig(timeouts.problem().value_or("connection timeouts out of range")));
  }
  // Relays stay disabled unless the plan holds a relay list. An empty list still selects the
  // custom mode, with an empty map.
  peer_link::PeerLinkRelayMode relayMode = peer_link::PeerLinkRelayMode::disabled();
  if (const auto* relays = std::get_if<std::vector<NetworkConfig::Relay>>(&plan->relays)) {
    peer_link::PeerLinkRelayMap map;
    for (const auto& relay : *relays) {
      // One refused relay fails the whole bind instead of being left out.
      if (!map.insert(peer_link::PeerLinkRelayConfig{relay.url, relay.quicPort})) {
        return netFailure(NetError::transport(
            {peer_link::PeerLinkError::Kind::invalidArgument, "relay refused by the transport: " + relay.url}));
      }
    }
    relayMode = peer_link::PeerLinkRelayMode::custom(std::move(map));
  }
  // This pointer is kept after the options are moved away, because failure() has to be asked once
  // the bind has run.
  auto preset = std::make_shared<HalvernPreset>(plan->preset, plan->bindAddresses, plan->portMapping,
                                                plan->clearsIPTransports, network.prefersPrivatePaths, *millis);
  PeerLinkEndpoint::Options options;
  options.preset = preset;
  options.secretKey = key;
  if (acceptsConnections) options.alpns = std::vector<Bytes>{halvernALPN()};
  options.relayMode = std::move(relayMode);
  options.config = transport.config;
  options.clock = transport.clock;
  auto bound = PeerLinkEndpoint::bind(std::move(options));
  if (!bound) return netFailure(NetError::transport(bound.error()));
  // A successful bind is not enough: the preset may have recorded a failure, and then the endpoint
  // that is already open must be closed before returning.
  if (auto failure = preset->failure()) {
    // Blocks the calling thread until the close callback runs, so that callback must not depend on
    // this thread. The wait also keeps the local promise alive for the reference the callback
    // holds.
    std::promise<void> closed;
    (*bound)->close([&closed] { closed.set_value(); });
    closed.get_future().wait();
    return netFailure(NetError::invalidNetworkConfig(*failure));
  }
  // The context is this function's own copy; it takes over the transport's send buffer size so
  // that users of context() see the value the endpoint was bound with.
  context.datagramSendBuffer = transport.config.datagramSendBuffer;
  return std::make_shared<HalvernEndpoint>(std::move(*bound), network, std::move(context));
}

// Derives the public key from the secret alone, with no endpoint bound.
NetResult<std::string> HalvernEndpoint::publicKeyHex(base::ByteView secretKey) {
  if (secretKey.size() != 32) return netFailure(NetError::invalidKey());
  auto key = peer_link::PeerLinkSecretKey::fromBytes(secretKey);
  if (!key) return netFailure(NetError::transport(key.error()));
  return hexOf(key->publicKey().bytes());
}

HalvernEndpoint::HalvernEndpoint(std::shared_ptr<PeerLinkEndpoint> endpoint, NetworkConfig network,
                                 NetContext context)
    : endpoint_(std::move(endpoint)),
      network_(std::move(network)),
      context_(std::move(context)),
      counters_(std::make_shared<Counters>()) {}

Bytes HalvernEndpoint::publicKey() const { return endpoint_->id().toBytes(); }

std::string HalvernEndpoint::publicKeyHex() const { return hexOf(endpoint_->id().bytes()); }

peer_link::PeerLinkEndpointAddr HalvernEndpoint::address() const { return endpoint_->addr(); }

AddressHints HalvernEndpoint::addressHints() const { return AddressHints::fromAddress(address()); }

std::unique_ptr<AddressHintStream> HalvernEndpoint::addressHintChanges() {
  // The current hints are pushed before the watch starts. In the other order, this snapshot could
  // displace a newer change in the one-element queue.
  auto queue = std::make_shared<detail::AsyncQueue<AddressHints>>(1, true);
  (void)queue->push(addressHints());
  auto handle = endpoint_->watchAddr(std::make_shared<AddressWatcher>(queue));
  // The watcher and the stream share the queue, while the stream alone takes the watch handle and
  // stops it when destroyed.
  return std::make_unique<AddressHintStream>(std::move(queue), std::move(handle));
}

std::vector<std::string> HalvernEndpoint::boundSockets() const { return endpoint_->boundSockets(); }

// The transport's callback carries no value; the true passed on merely fits awaitCallback, and the
// result is discarded.
asio::awaitable<void> HalvernEndpoint::online() {
  auto endpoint = endpoint_;
  auto pending = detail::awaitCallback<bool>([endpoint](std::function<void(bool)> done) {
    endpoint->online([done = std::move(done)] { done(true); });
  });
  (void)co_await std::move(pending);
}

// Suspends the coroutine until the transport reports the close, where the cleanup in bind() blocks
// its thread.
asio::awaitable<void> HalvernEndpoint::close() {
  auto endpoint = endpoint_;
  auto pending2 = detail::awaitCallback<bool>([endpoint](std::function<void(bool)> done) {
    endpoint->close([done = std::move(done)] { done(true); });
  });
  (void)co_await std::move(pending2);
}

// Returns a snapshot; later refusals do not change it.
HalvernEndpoint::AcceptStats HalvernEndpoint::acceptStats() const {
  return AcceptStats{counters_->refusedOverLimit.load()};
}

}  // namespace halvern::peer_net
