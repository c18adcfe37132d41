/*
 * Tests connections to a peer that runs in its own process, so that it can be killed and restarted
 * like a real one. A child is started with a known secret key, reports its address on standard
 * output, and is then dialled from an endpoint in the test process. The tests cover echoed data
 * and an orderly close, a peer that dies silently, and a peer that comes back without its old
 * state.
 */
#include "peer-link/PeerLinkEndpoint.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>

#include "peer-link/tests/TestSupport.hpp"
#include "test-support/ChildProcess.hpp"

namespace halvern::peer_link {
namespace {

using namespace testing;

// Writes the high half of a byte first and keeps leading zeros, so 0x0a becomes "0a" and 32 bytes
// always give 64 digits.
std::string hexOf(const std::array<uint8_t, 32>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The echo peer in a child process; killed when the test lets go of it.
class ChildPeer {
 public:
  ChildPeer(const PeerLinkSecretKey& key, const std::string& bind) {
    test_support::ChildOptions options;
    options.pipeStdin = true;
    options.stdoutTo = test_support::ChildOptions::Output::pipe;
    process_ = test_support::ChildProcess({PEER_LINK_TEST_PEER, "--bind", bind, "--key", hexOf(key.secretBytes())},
                                          options);
    if (!process_.started()) throw std::runtime_error("spawn: " + process_.error());
    const std::string line = firstLine();
    std::istringstream words(line);
    std::string ready;
    words >> ready >> address_;
    if (ready != "READY") throw std::runtime_error("child said: " + line);
  }
  void kill() {
    // SIGKILL cannot be caught, so the child gets no chance to close its connections.
    process_.signal(SIGKILL);
    (void)process_.waitFor(std::chrono::seconds(10));
  }
  const std::string& address() const { return address_; }

 private:
  std::string firstLine() {
    auto line = process_.readLine(std::chrono::seconds(10));
    if (!line) throw std::runtime_error("child did not start");
    return *line;
  }
  test_support::ChildProcess process_;
  std::string address_;
};

// Keeps the endpoint next to its connection, so that it is not released when dialChild() returns.
struct Dialled {
  std::shared_ptr<PeerLinkEndpoint> client;
  PeerLinkConnection conn;
};

// The child was started with this key, so its public half is the id to expect. Failures throw
// because gtest's ASSERT macros cannot be used in a function that returns a value.
Dialled dialChild(const PeerLinkSecretKey& key, const ChildPeer& child, EndpointSetup setup = dialOnly()) {
  auto client = bindEndpoint(setup);
  auto conn = dial(*client, PeerLinkEndpointAddr{key.publicKey(), std::nullopt, {child.address()}});
  if (!conn) throw std::runtime_error("dial failed: " + describe(conn.error()));
  return Dialled{client, *conn};
}

TEST(PeerLinkProcessTest, StreamsDatagramsAndCloseAcrossProcesses) {
  auto key = PeerLinkSecretKey::generate();
  ChildPeer child(key, "127.0.0.1:0");
  Dialled d = dialChild(key, child);
  EXPECT_EQ(d.conn.remoteId(), key.publicKey());

  // Datagram echo.
  Awaited<PeerLinkResult<base::Bytes>> datagram;
  d.conn.readDatagram(datagram.callback());
  ASSERT_TRUE(d.conn.sendDatagram(patternBytes(1000, 5)).has_value());
  EXPECT_EQ(datagram.get().value(), patternBytes(1000, 5));

  // Stream echo, in order.
  Awaited<PeerLinkResult<PeerLinkBiStream>> opened;
  d.conn.openBi(opened.callback());
  auto stream = opened.get();
  ASSERT_TRUE(stream.has_value());
  Awaited<PeerLinkResult<void>> written;
  // The write and the read are both pending before either is waited for, so neither has to finish
  // before the other can start.
  stream->send.writeAll(patternBytes(200'000, 8), written.callback());
  Awaited<PeerLinkResult<base::Bytes>> echoed;
  stream->recv.readExact(200'000, echoed.callback());
  EXPECT_EQ(echoed.get().value(), patternBytes(200'000, 8));
  EXPECT_TRUE(written.get().has_value());

  // The child closes with "moving" when asked.
  Awaited<std::string> closed;
  d.conn.closed(closed.callback());
  Awaited<PeerLinkResult<PeerLinkBiStream>> second;
  d.conn.openBi(second.callback());
  auto control = second.get();
  ASSERT_TRUE(control.has_value());
  // The write's result is ignored, since the close it asks for may end the connection first.
  control->send.writeAll(base::Bytes{'c', 'l', 'o', 's', 'e'}, [](PeerLinkResult<void>) {});
  EXPECT_EQ(closed.get(), "closed by peer: moving (code 0)");
}

TEST(PeerLinkProcessTest, KilledPeerIsDetectedByTheIdleTimeout) {
  auto key = PeerLinkSecretKey::generate();
  ChildPeer child(key, "127.0.0.1:0");
  EndpointSetup setup = dialOnly();
  // Idle timeout 500 ms, keep-alive 100 ms: a living peer is heard from well within the limit, and
  // a dead one is noticed after about half a second.
  setup.timeoutsMillis = std::make_pair(500, 100);
  Dialled d = dialChild(key, child, setup);
  Awaited<std::string> closed;
  d.conn.closed(closed.callback());
  child.kill();
  EXPECT_EQ(closed.get(), "timed out");
}

// A peer that restarts with the same key on the same port no longer knows
// the connection and answers it with a stateless reset.
TEST(PeerLinkProcessTest, RestartedPeerResetsTheConnectionItForgot) {
  auto key = PeerLinkSecretKey::generate();
  auto child = std::make_unique<ChildPeer>(key, "127.0.0.1:0");
  // Copied, because address() returns a reference into the child that is destroyed below.
  std::string address = child->address();
  EndpointSetup setup = dialOnly();
  // The idle timeout leaves five seconds for the restart, and the 100 ms keep-alive soon sends the
  // new process a packet it can answer with the reset.
  setup.timeoutsMillis = std::make_pair(5000, 100);
  Dialled d = dialChild(key, *child, setup);
  Awaited<std::string> closed;
  d.conn.closed(closed.callback());
  // The old process must be gone before the new one can bind the same port.
  child.reset();
  ChildPeer restarted(key, address);
  EXPECT_EQ(closed.get(), "reset by peer");
}

}  // namespace
}  // namespace halvern::peer_link
