// A host in a process of its own, for the two-process test: binds on IPv4
// loopback, admits viewers whose ticket names their own key
// ("ticket-for:<hex key>"), answers each with a HelloAck "child-N", and
// runs until its stdin closes. Prints "READY <host key hex> <address>".
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "peer-net/HalvernEndpoint.hpp"
#include "peer-net/Sleeper.hpp"
#include "peer-net/detail/Await.hpp"

namespace asio = boost::asio;
using namespace halvern;
using namespace halvern::peer_net;

namespace {

// Two lower-case digits a byte, high half first: 0x0A gives "0a". Tickets are compared as text, so
// whoever writes one must use the same case.
std::string hexOf(const base::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Admits viewers one after another until the stream yields nothing.
asio::awaitable<void> serve(std::shared_ptr<HalvernEndpoint> endpoint, uint64_t handshakeMicros) {
  HalvernEndpoint::TicketAuthorize authorize = [](const viewer_protocol::Hello& hello, const base::Bytes& key)
      -> std::optional<viewer_protocol::SessionEndReason> {
    // A missing ticket and one made out to another key get the same refusal; nullopt admits the
    // viewer.
    if (!hello.ticket || *hello.ticket != "ticket-for:" + hexOf(key)) return viewer_protocol::SessionEndReason::policyDenied;
    return std::nullopt;
  };
  std::function<void()> onIncoming;
  auto stream = endpoint->acceptTicketSessions(handshakeMicros, onIncoming, authorize);
  // Holds every admitted session while this coroutine lives, since `admitted` is gone after each
  // pass.
  std::vector<std::shared_ptr<HalvernSession>> kept;
  int count = 0;
  while (auto admitted = co_await stream->next()) {
    viewer_protocol::HelloAck ack;
    ack.sessionID = "child-" + std::to_string(++count);
    const viewer_protocol::ControlMessage message = viewer_protocol::ControlMessage::helloAck{ack};
    (void)co_await admitted->session->control()->send(message);
    kept.push_back(admitted->session);
    std::printf("ADMITTED %s\n", ack.sessionID.c_str());
    // Output to a pipe is buffered in blocks, so without the flush the parent would wait for a
    // line already printed.
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t handshakeMicros = 5'000'000;
  // Stops one short of the end so that argv[i + 1] exists; a flag without a value is ignored. 250
  // ms becomes 250,000 µs.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--handshake-ms") handshakeMicros = std::strtoull(argv[i + 1], nullptr, 10) * 1000;
  }
  asio::io_context io;
  NetContext context{io.get_executor(), std::make_shared<ContinuousSleeper>()};
  NetworkConfig network = NetworkConfig::directOnly();
  network.measurementPath = NetworkConfig::MeasurementPath::ipv4Loopback;
  auto endpoint = HalvernEndpoint::bind(std::nullopt, EndpointMode::loopback, network, ConnectionTimeouts::session(),
                                        true, context);
  // The failure goes to stdout, where the parent looks for READY, so it reads a reason instead of
  // waiting.
  if (!endpoint) {
    std::printf("FAILED %s\n", endpoint.error().describe().c_str());
    return 1;
  }
  std::printf("READY %s %s\n", (*endpoint)->publicKeyHex().c_str(), (*endpoint)->boundSockets().front().c_str());
  std::fflush(stdout);
  detail::spawnDetached(io.get_executor(), serve(*endpoint, handshakeMicros));
  // Runs until the parent closes our stdin.
  std::thread stdinWatch([&io] {
    char c;
    // Bytes from the parent are thrown away; read returns 0 once the last writing end is closed,
    // or -1 on an error, and both end the loop.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    // Makes run() return although serve() is still waiting for viewers. io_context::stop may be
    // called from another thread.
    io.stop();
  });
  io.run();
  // A std::thread destroyed while joinable ends the process with std::terminate.
  stdinWatch.join();
  return 0;
}
