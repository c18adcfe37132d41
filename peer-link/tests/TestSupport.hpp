/*
 * Helpers for tests that run real endpoints over loopback and wait for their callbacks on the test
 * thread. An EndpointSetup is turned into bind options through a fixed preset, one endpoint
 * accepts while the other dials, and Awaited carries each asynchronous result back. Failures to
 * bind, dial or accept in connectPair become exceptions, so a test gets either a connected pair or
 * an error text.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/io_context.hpp>

#include "peer-link/PeerLinkEndpoint.hpp"

namespace halvern::peer_link::testing {

using namespace std::chrono_literals;

// Both the default server setup and dial() use this value, so endpoints left at their defaults
// agree on a protocol.
inline const base::Bytes kAlpn = {'h', 'a', 'l', 'v', 'e', 'r', 'n', '/', '1'};

// A value delivered to a callback on the worker thread, waited for with a
// generous bound.
template <typename T>
class Awaited {
 public:
  Awaited() : promise_(std::make_shared<std::promise<T>>()), future_(promise_->get_future()) {}

  // The callback shares ownership of the promise, so it may still fire after a timed-out wait has
  // destroyed this object. It may be called only once, because a second set_value throws.
  auto callback() {
    return [p = promise_](T value) { p->set_value(std::move(value)); };
  }
  [[nodiscard]] bool ready(std::chrono::milliseconds within = 10s) {
    return future_.wait_for(within) == std::future_status::ready;
  }
  // Call this once: it moves the value out of the future. ready() can be asked beforehand, as it
  // leaves the value in place.
  T get(std::chrono::milliseconds within = 10s) {
    if (!ready(within)) throw std::runtime_error("timed out waiting for a callback");
    return future_.get();
  }

 private:
  // Must stay declared before future_, which is initialised from it.
  std::shared_ptr<std::promise<T>> promise_;
  std::future<T> future_;
};

// Binds exactly the given addresses; records the builder's answers.
class FixedPreset final : public PeerLinkPreset {
 public:
  explicit FixedPreset(std::vector<std::string> addresses, std::optional<std::pair<uint64_t, uint64_t>> timeouts = {})
      : addresses_(std::move(addresses)), timeouts_(timeouts) {}
  void apply(PeerLinkEndpointBuilder& builder) override {
    builder.applyMinimalPreset();
    if (timeouts_) {
      auto ok = builder.setTimeouts(timeouts_->first, timeouts_->second);
      if (!ok) failures.push_back(ok.error().message);
    }
    // Comes after the minimal preset and before the binds, so that only the listed addresses
    // remain.
    builder.clearIpTransports();
    for (const auto& a : addresses_) {
      auto ok = builder.bindAddress(a);
      if (!ok) failures.push_back(ok.error().message);
    }
  }
  // Refused settings are collected here in call order instead of thrown, so one bad address does
  // not stop the following ones from being tried.
  std::vector<std::string> failures;

 private:
  std::vector<std::string> addresses_;
  std::optional<std::pair<uint64_t, uint64_t>> timeouts_;
};

struct EndpointSetup {
  std::string address = "127.0.0.1:0";
  bool accepts = true;
  std::optional<std::pair<uint64_t, uint64_t>> timeoutsMillis;  // idle, keep-alive
  std::optional<PeerLinkSecretKey> key;
  std::vector<base::Bytes> alpns = {kAlpn};
  PeerLinkEndpoint::Config config = {};
  const base::Clock* clock = nullptr;  // absent: the uptime clock; must outlive the endpoint's worker
  boost::asio::io_context* io = nullptr;  // absent: the endpoint's own worker thread
};

inline EndpointSetup dialOnly() {
  EndpointSetup setup;
  setup.accepts = false;
  return setup;
}

// Throws when the bind fails, so the returned pointer is usable without a check. The setup's alpns
// are ignored when accepts is false.
inline std::shared_ptr<PeerLinkEndpoint> bindEndpoint(const EndpointSetup& setup = {}) {
  PeerLinkEndpoint::Options options;
  options.preset = std::make_shared<FixedPreset>(std::vector<std::string>{setup.address}, setup.timeoutsMillis);
  options.secretKey = setup.key;
  if (setup.accepts) options.alpns = setup.alpns;
  options.config = setup.config;
  options.clock = setup.clock;
  options.ioContext = setup.io;
  auto endpoint = PeerLinkEndpoint::bind(std::move(options));
  if (!endpoint) throw std::runtime_error("bind failed: " + describe(endpoint.error()));
  return *endpoint;
}

// Accepts the next attempt all the way to a connection (or its failure).
inline std::shared_ptr<Awaited<PeerLinkResult<PeerLinkConnection>>> acceptNext(PeerLinkEndpoint& server) {
  auto result = std::make_shared<Awaited<PeerLinkResult<PeerLinkConnection>>>();
  auto deliver = result->callback();
  // Registers the accept and returns without waiting. Each stage copies deliver into the next, and
  // a failing stage delivers its error and ends the chain, so the waiting test sees one result
  // whichever stage was reached.
  server.accept([deliver](std::optional<PeerLinkIncoming> incoming) mutable {
    if (!incoming) return deliver(peerLinkFailure(PeerLinkError::Kind::closed, "no more attempts"));
    incoming->accept([deliver](PeerLinkResult<PeerLinkAccepting> accepting) mutable {
      if (!accepting) return deliver(std::unexpected(accepting.error()));
      accepting->connection(deliver);
    });
  });
  return result;
}

// Blocks the calling thread for up to 10 s and throws if no answer comes. With a caller-supplied
// io_context, another thread has to be running it meanwhile.
inline PeerLinkResult<PeerLinkConnection> dial(PeerLinkEndpoint& client, const PeerLinkEndpointAddr& to,
                                               base::Bytes alpn = kAlpn) {
  Awaited<PeerLinkResult<PeerLinkConnection>> result;
  client.connect(to, std::move(alpn), result.callback());
  return result.get();
}

// A connected pair over loopback.
struct Pair {
  std::shared_ptr<PeerLinkEndpoint> server;
  std::shared_ptr<PeerLinkEndpoint> client;
  // Declared after the endpoints, so the connections are destroyed before them.
  std::optional<PeerLinkConnection> serverSide;
  std::optional<PeerLinkConnection> clientSide;
};

inline Pair connectPair(const EndpointSetup& serverSetup = {}, EndpointSetup clientSetup = {}) {
  Pair pair;
  pair.server = bindEndpoint(serverSetup);
  // An IPv4 socket cannot reach an IPv6 server, so a client left at the default address moves to
  // IPv6 loopback. An address chosen by the test is kept.
  if (clientSetup.address == "127.0.0.1:0" && serverSetup.address.starts_with("[")) {
    clientSetup.address = "[::1]:0";
  }
  clientSetup.accepts = false;
  pair.client = bindEndpoint(clientSetup);
  // The accept has to be pending before the dial, because dial() blocks this thread until the
  // connection attempt is over.
  auto accepted = acceptNext(*pair.server);
  auto dialled = dial(*pair.client, pair.server->addr());
  if (!dialled) throw std::runtime_error("dial failed: " + describe(dialled.error()));
  auto serverSide = accepted->get();
  if (!serverSide) throw std::runtime_error("accept failed: " + describe(serverSide.error()));
  pair.clientSide = *dialled;
  pair.serverSide = *serverSide;
  return pair;
}

// The i >> 8 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0 but
// byte 256 is 1. Data shifted by a whole block is therefore noticed.
inline base::Bytes patternBytes(size_t n, uint8_t seed) {
  base::Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return out;
}

}  // namespace halvern::peer_link::testing
