#pragma once

// What the peer networking tests share: an io_context on a thread of its
// own, endpoints on loopback, hellos, and raw transport dials for viewers
// that misbehave.

#include <gtest/gtest.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "peer-net/HalvernEndpoint.hpp"
#include "peer-net/ManualSleeper.hpp"
#include "peer-net/detail/Await.hpp"
#include "viewer-protocol/HalvernProtocol.hpp"
#include "viewer-protocol/ProtocolFeature.hpp"

namespace halvern::peer_net {
inline void PrintTo(const NetError& error, std::ostream* os) { *os << error.describe(); }
}  // namespace halvern::peer_net

namespace halvern::peer_net::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An io_context run by one thread while the test lives.
class Loop {
 public:
  Loop() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Loop() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return io_.get_executor(); }

  template <typename T>
  std::future<T> start(asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(io_, [](asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) -> asio::awaitable<void> {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise->set_value();
      } else {
        promise->set_value(co_await std::move(task));
      }
    }(std::move(task), promise), asio::detached);
    return future;
  }
  // Runs a task to its end; a task that takes longer than `within` fails the test.
  template <typename T>
  T run(asio::awaitable<T> task, std::chrono::milliseconds within = 20s) {
    auto future = start(std::move(task));
    if (future.wait_for(within) != std::future_status::ready) throw std::runtime_error("task timed out");
    return future.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

template <typename T>
T await(std::future<T>& future, std::chrono::milliseconds within = 20s) {
  if (future.wait_for(within) != std::future_status::ready) throw std::runtime_error("future timed out");
  return future.get();
}

inline NetworkConfig loopbackConfig(NetworkConfig::MeasurementPath path = NetworkConfig::MeasurementPath::ipv4Loopback) {
  NetworkConfig config = NetworkConfig::directOnly();
  config.measurementPath = path;
  return config;
}

inline std::shared_ptr<HalvernEndpoint> bindEndpoint(NetContext context, bool accepts,
                                                     NetworkConfig network = loopbackConfig(),
                                                     std::optional<base::Bytes> key = std::nullopt,
                                                     EndpointTransportOptions transport = {}) {
  auto endpoint = HalvernEndpoint::bind(std::move(key), EndpointMode::loopback, network, ConnectionTimeouts::session(),
                                        accepts, std::move(context), transport);
  if (!endpoint) throw std::runtime_error("bind failed: " + endpoint.error().describe());
  return *endpoint;
}

// A ticket that the test verifier admits for one viewer key.
inline std::string ticketFor(const base::Bytes& viewerKey) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "ticket-for:";
  for (uint8_t b : viewerKey) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The stand-in for the ticket verifier of the viewer host: admits a hello
// whose ticket names the connection's own key, refuses others as the real
// verifier does ("policyDenied").
inline HalvernEndpoint::TicketAuthorize testTicketVerifier() {
  return [](const viewer_protocol::Hello& hello,
            const base::Bytes& peerKey) -> std::optional<viewer_protocol::SessionEndReason> {
    if (hello.protocolVersion != viewer_protocol::HalvernProtocol::version) {
      return viewer_protocol::SessionEndReason::versionMismatch;
    }
    if (!hello.ticket || *hello.ticket != ticketFor(peerKey)) return viewer_protocol::SessionEndReason::policyDenied;
    return std::nullopt;
  };
}

inline viewer_protocol::Hello viewerHello(std::optional<std::string> ticket, bool inputDatagrams = true) {
  viewer_protocol::Hello hello;
  hello.protocolVersion = viewer_protocol::HalvernProtocol::version;
  hello.appVersion = "1.0";
  hello.deviceID = "00112233445566778899aabbccddeeff";
  hello.capabilities.maxWidth = 1920;
  hello.capabilities.maxHeight = 1080;
  hello.capabilities.maxFPS = 60;
  if (inputDatagrams) hello.capabilities.features = std::vector<std::string>{"inputDatagrams"};
  hello.ticket = std::move(ticket);
  return hello;
}

inline viewer_protocol::HelloAck hostAck(std::string sessionID = "s-1", bool inputDatagrams = true) {
  viewer_protocol::HelloAck ack;
  ack.sessionID = std::move(sessionID);
  ack.resumeToken = "resume-" + ack.sessionID;
  if (inputDatagrams) ack.hostCapabilities.features = std::vector<std::string>{"inputDatagrams"};
  return ack;
}

// A raw transport dial, for viewers that do not follow the protocol.
inline peer_link::PeerLinkResult<peer_link::PeerLinkConnection> rawDial(
    HalvernEndpoint& from, const peer_link::PeerLinkEndpointAddr& to,
    base::Bytes alpn = halvernALPN()) {
  std::promise<peer_link::PeerLinkResult<peer_link::PeerLinkConnection>> done;
  from.transport()->connect(to, std::move(alpn), [&done](auto result) { done.set_value(std::move(result)); });
  auto future = done.get_future();
  if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("dial timed out");
  return future.get();
}

// The close reason once the connection has closed (waits at most `within`).
inline std::optional<std::string> closedReason(const peer_link::PeerLinkConnection& connection,
                                               std::chrono::milliseconds within = 10s) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  auto copy = connection;
  copy.closed([promise](std::string reason) { promise->set_value(std::move(reason)); });
  if (future.wait_for(within) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Writes bytes on a fresh bidirectional stream of a raw connection.
inline std::optional<peer_link::PeerLinkBiStream> openRawControl(peer_link::PeerLinkConnection connection,
                                                                 base::Bytes bytes) {
  std::promise<peer_link::PeerLinkResult<peer_link::PeerLinkBiStream>> opened;
  connection.openBi([&opened](auto result) { opened.set_value(std::move(result)); });
  auto stream = opened.get_future().get();
  if (!stream) return std::nullopt;
  if (!bytes.empty()) {
    std::promise<peer_link::PeerLinkResult<void>> written;
    stream->send.writeAll(std::move(bytes), [&written](auto result) { written.set_value(std::move(result)); });
    if (!written.get_future().get()) return std::nullopt;
  }
  return *stream;
}

inline base::Bytes frameOf(const base::Bytes& body) {
  base::Bytes out(4 + body.size());
  const size_t n = body.size();
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) out[4 + i] = body[i];
  return out;
}

inline asio::awaitable<NetResult<HalvernEndpoint::Connected>> connectViewer(std::shared_ptr<HalvernEndpoint> viewer,
                                                                            std::string hostID, AddressHints hints,
                                                                            viewer_protocol::Hello hello) {
  std::function<void(ApprovalEvent)> noApproval;
  std::shared_ptr<HandshakeHandle> noHandle;
  co_return co_await viewer->connectSession(std::move(hostID), std::move(hints), std::move(hello), noApproval,
                                            noHandle);
}

// Takes the next admitted session and answers it with `ack` on its stream.
inline asio::awaitable<std::shared_ptr<HalvernSession>> admitWithAck(SessionStream<TicketSession>* stream,
                                                                     viewer_protocol::HelloAck ack) {
  auto admitted = co_await stream->next();
  if (!admitted) co_return nullptr;
  const viewer_protocol::ControlMessage message = viewer_protocol::ControlMessage::helloAck{std::move(ack)};
  if (!co_await admitted->session->control()->send(message)) co_return nullptr;
  co_return admitted->session;
}

inline base::Bytes frameOfText(std::string_view text) {
  return frameOf(base::Bytes(text.begin(), text.end()));
}

// A host and a viewer endpoint on IPv4 loopback with virtual-time timers.
struct HostAndViewer {
  Loop loop;
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
  // What the endpoints' timers sleep on: the virtual time above unless a
  // test runs real timers (periodic work such as the video ticker).
  std::shared_ptr<Sleeper> timers;
  std::shared_ptr<HalvernEndpoint> host;
  std::shared_ptr<HalvernEndpoint> viewer;

  explicit HostAndViewer(std::shared_ptr<Sleeper> realTimers = nullptr,
                         NetworkConfig network = loopbackConfig()) {
    timers = realTimers ? std::move(realTimers) : std::static_pointer_cast<Sleeper>(sleeper);
    host = bindEndpoint(context(), true, network);
    viewer = bindEndpoint(context(), false, network);
  }
  ~HostAndViewer() {
    if (viewer) loop.run(viewer->close());
    if (host) loop.run(host->close());
    // Sleeps still waiting end now, so their tasks finish on the executor.
    sleeper->wakeAll();
    loop.run(flush());
  }
  static asio::awaitable<void> flush() { co_return; }
  NetContext context() { return NetContext{loop.executor(), timers}; }

  // One admitted connection: the host's and the viewer's session.
  struct Pair {
    std::shared_ptr<HalvernSession> host;
    std::shared_ptr<HalvernSession> viewer;
    viewer_protocol::HelloAck ack;
  };
  Pair connectPair(SessionStream<TicketSession>& stream, viewer_protocol::HelloAck ack = hostAck(),
                   std::optional<viewer_protocol::Hello> hello = std::nullopt) {
    auto admitted = loop.start(admitWithAck(&stream, ack));
    auto connected = loop.start(connectViewer(viewer, host->publicKeyHex(), host->addressHints(),
                                              hello.value_or(viewerHello(ticketFor(viewer->publicKey())))));
    auto result = await(connected);
    if (!result) throw std::runtime_error("connect failed: " + result.error().describe());
    auto hostSide = await(admitted);
    if (!hostSide) throw std::runtime_error("no admitted session");
    return Pair{hostSide, result->session, result->ack};
  }
};

// A host that admits every viewer with a valid test ticket.
struct ConnectedPair : HostAndViewer {
  explicit ConnectedPair(std::shared_ptr<Sleeper> realTimers = nullptr) : HostAndViewer(std::move(realTimers)) {}
  std::unique_ptr<SessionStream<TicketSession>> stream =
      host->acceptTicketSessions(5'000'000, {}, testTicketVerifier());
  Pair pair = connectPair(*stream);
};

}  // namespace halvern::peer_net::testing
