#include "HostControl/ControlClient.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "HostControl/ControlServer.hpp"
#include "HostControl/FrameCodec.hpp"
#include "HostControl/HostBundleLayout.hpp"
#include "HostControl/linux/ProcessPeerInspector.hpp"
#include "HostControl/tests/HostControlTestSupport.hpp"
#include "HostControl/tests/TestHandler.hpp"
#include "base/LogSink.hpp"

namespace halvern::host_control {
namespace {

using testing::eventually;
using testing::nextEvent;
using testing::sendAndWait;

TEST(ControlClientRetry, AbsentAgentIsTriedAfterOneOneOneTwoThreeThenFourSeconds) {
  // absentTries counts the attempts that found nobody, the one just made included.
  const int expected[] = {1, 1, 1, 1, 2, 3, 4, 4, 4};
  for (int tries = 0; tries < 9; ++tries) {
    SCOPED_TRACE(tries);
    EXPECT_EQ(ControlClient::retryDelay(tries).count(), expected[tries]);
  }
}

class ControlClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<ControlClient> client(ControlClient::Config config) {
    return ControlClient::create(io.io(), path, PeerPolicy(std::nullopt, std::nullopt), "menu", inspector,
                                 base::Logger("control", log), config);
  }
  std::shared_ptr<ControlServer> server(std::shared_ptr<testing::TestHandler> handler) {
    return ControlServer::create(io.io(), path, PeerPolicy(std::nullopt, std::nullopt),
                                 PeerPolicy(std::nullopt, std::nullopt), "9.1 (test)", handler, inspector,
                                 base::Logger("control", log), ControlServer::Config{});
  }
  bool logged(const std::string& message) {
    auto messages = log->messages("control");
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  testing::ScratchFolder folder{"hcc"};
  std::string path = folder / "control.sock";
  std::shared_ptr<base::CapturingLogSink> log = std::make_shared<base::CapturingLogSink>();
  ProcessPeerInspector inspector{std::nullopt};
  testing::IoThread io;
};

TEST_F(ControlClientTest, RequestsFailAtOnceBeforeAWelcome) {
  auto c = client({});
  c->start();  // nobody listens
  EXPECT_EQ(sendAndWait(*c, ControlRequest::plain(ControlRequest::Kind::signOut), std::chrono::milliseconds(100)),
            ControlResult::failed(ControlFailure::internalError));
  EXPECT_EQ(c->agentPID(), std::nullopt);
  c->stop();
}

// An agent that takes a request and never answers must not hold the caller.
TEST_F(ControlClientTest, SendTimesOutWhenTheAgentNeverAnswers) {
  auto handler = std::make_shared<testing::TestHandler>();
  handler->answer = false;
  auto s = server(handler);
  ASSERT_TRUE(s->start());
  ControlClient::Config config;
  config.sendTimeout = std::chrono::milliseconds(300);
  auto c = client(config);
  c->start();
  ASSERT_TRUE(nextEvent(*c, io.io()));  // connected
  ASSERT_TRUE(nextEvent(*c, io.io()));  // first snapshot
  EXPECT_EQ(sendAndWait(*c, ControlRequest::plain(ControlRequest::Kind::rotateAccessCode), std::chrono::seconds(5)),
            ControlResult::failed(ControlFailure::internalError));
  EXPECT_EQ(handler->requestCount(), 1u);
  // The late answer, when it comes, is dropped.
  for (auto& done : handler->takeHeld()) done(ControlResult::ok());
  c->stop();
  s->stop();
}

TEST_F(ControlClientTest, InFlightRequestsFailWhenTheClientStops) {
  auto handler = std::make_shared<testing::TestHandler>();
  handler->answer = false;
  auto s = server(handler);
  ASSERT_TRUE(s->start());
  auto c = client({});
  c->start();
  ASSERT_TRUE(nextEvent(*c, io.io()));
  ASSERT_TRUE(nextEvent(*c, io.io()));
  std::promise<ControlResult> result;
  c->send(ControlRequest::plain(ControlRequest::Kind::blockGuest), [&](ControlResult r) { result.set_value(r); });
  ASSERT_TRUE(eventually([&] { return handler->requestCount() == 1; }));
  c->stop();
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), ControlResult::failed(ControlFailure::internalError));
  s->stop();
}

// An agent that accepts and never answers the hello: the client gives the
// connection up after the handshake time-out, without a disconnected event,
// and tries again a second later.
TEST_F(ControlClientTest, SilentAgentIsLeftAfterTheHandshakeTimeout) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = socketAddress(path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ControlClient::Config config;
  config.handshakeTimeout = std::chrono::milliseconds(200);
  auto c = client(config);
  c->start();
  const int first = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(first, 0);
  const int second = ::accept(listener, nullptr, nullptr);  // the next attempt
  ASSERT_GE(second, 0);
  char byte;
  EXPECT_EQ(::recv(first, &byte, 1, MSG_DONTWAIT | MSG_PEEK), 1);  // the hello was sent
  EXPECT_TRUE(logged("agent did not finish the handshake in time; connecting again"));
  EXPECT_EQ(nextEvent(*c, io.io(), std::chrono::milliseconds(100)), std::nullopt);  // no disconnected
  c->stop();
  ::close(first);
  ::close(second);
  ::close(listener);
}

// A hand-driven agent: it reads the hello and answers what the case says.
TEST_F(ControlClientTest, RefusedVersionAndMissingSnapshot) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = socketAddress(path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  auto answer = [&](const AgentFrame& frame) {
    const int fd = ::accept(listener, nullptr, nullptr);
    FrameReader reader;
    uint8_t buffer[4096];
    for (;;) {  // the hello
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      reader.append(base::ByteView(buffer, static_cast<size_t>(n)));
      auto body = reader.next();
      if (body && *body) break;
    }
    auto bytes = FrameCodec::encode(frame);
    (void)!::write(fd, bytes->data(), bytes->size());
    return fd;
  };
  ControlClient::Config config;
  config.handshakeTimeout = std::chrono::milliseconds(300);
  auto c = client(config);
  c->start();
  // Each attempt that is refused its version says so, and none connects.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const int fd = answer(AgentFrame{AgentFrame::Refused{RefuseReason::versionMismatch}});
    auto event = nextEvent(*c, io.io());
    ASSERT_TRUE(event);
    EXPECT_TRUE(std::holds_alternative<ControlClient::VersionMismatch>(*event));
    ::close(fd);
  }
  // Welcomed but never given a snapshot: connected, then dropped after the
  // handshake time-out, which does report the disconnection.
  const int fd = answer(AgentFrame{AgentFrame::Welcome{7, "old agent"}});
  auto connected = nextEvent(*c, io.io());
  ASSERT_TRUE(connected);
  EXPECT_EQ(*connected, (ControlClient::Event{ControlClient::Connected{"old agent"}}));
  EXPECT_EQ(c->agentProtocolVersion(), 7);
  // Too new a request for this agent fails without being written.
  EXPECT_EQ(sendAndWait(*c, ControlRequest::reportBackground(AgentBackground::allowed)),
            ControlResult::failed(ControlFailure::internalError));
  auto disconnected = nextEvent(*c, io.io());
  ASSERT_TRUE(disconnected);
  EXPECT_TRUE(std::holds_alternative<ControlClient::Disconnected>(*disconnected));
  EXPECT_TRUE(logged("agent did not finish the handshake in time; connecting again"));
  char byte;
  ssize_t n = 0;
  std::string received;
  while ((n = ::read(fd, &byte, 1)) > 0) received += byte;
  EXPECT_EQ(received.find("reportBackground"), std::string::npos);
  c->stop();
  ::close(fd);
  ::close(listener);
}

// The agent at the socket fails the client's check: in a build without a
// manifest any identifier check refuses, and the refusal is explained from
// the agent's program path.
TEST_F(ControlClientTest, UntrustedAgentIsClassifiedByWhereItsProgramLies) {
  auto handler = std::make_shared<testing::TestHandler>();
  auto s = server(handler);
  ASSERT_TRUE(s->start());
  const std::string ownFolder = inspector.ownProgram()->folder();
  struct Case {
    std::optional<std::string> peerPath;
    RefusedAgent expected;
  };
  const Case cases[] = {{ownFolder, RefusedAgent::replaced}, {std::string("/nowhere"), RefusedAgent::other},
                        {std::nullopt, RefusedAgent::other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peerPath.value_or("none"));
    auto untrusting = ControlClient::create(io.io(), path, PeerPolicy(std::string(HostBundleLayout::agentIdentifier), c.peerPath),
                                            "menu", inspector, base::Logger("control", log), ControlClient::Config{});
    untrusting->start();
    auto event = nextEvent(*untrusting, io.io());
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (ControlClient::Event{ControlClient::UntrustedAgent{c.expected}}));
    untrusting->stop();
  }
  EXPECT_EQ(s->clientCount(), 0);
  s->stop();
}

TEST_F(ControlClientTest, RefreshWithoutAnAgentTriesAtOnce) {
  auto c = client({});
  c->start();
  ASSERT_TRUE(eventually([&] { return c->attempts() == 1; }));  // found nobody; the next try is a second away
  auto handler = std::make_shared<testing::TestHandler>();
  auto s = server(handler);
  ASSERT_TRUE(s->start());
  c->refresh();
  EXPECT_TRUE(nextEvent(*c, io.io(), std::chrono::milliseconds(900)));
  c->refresh();  // in service: nothing happens, nothing is logged
  EXPECT_FALSE(logged("agent line refreshed: no handshake yet"));
  c->stop();
  s->stop();
}

}  // namespace
}  // namespace halvern::host_control
