/*
 * Drives ServerLink over real sockets against an account server double and checks what each side
 * sees. Most tests start the link with run, pump the io context until the recorded states show the
 * expected change, then compare log lines, requests and messages. States are collected in order,
 * so counting connected or disconnected tells how the attempts ended. Two further fixtures swap
 * the double's certificate for an untrusted one or for plain http. The access flag test needs no
 * server and catches outgoing messages with a send override.
 */
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include "HalvernHost/server/tests/ServerLinkDoubleTest.hpp"

namespace halvern::halvern_host::server {
namespace {

using testing::AccountServerDouble;
using testing::State;

// Inherits the base constructors so that the fixtures further down can choose the certificate the
// double presents.
class ServerLinkSocketTest : public testing::ServerLinkDoubleTest {
 protected:
  using ServerLinkDoubleTest::ServerLinkDoubleTest;
};

// The exact comparisons carry the negative checks: the early message must not reach the server,
// and bad inbound messages must neither reach a handler nor end the connection.
TEST_F(ServerLinkSocketTest, ConnectsWithTheMacTokenSendsAndReceives) {
  link->send({{"type", "dropped"}});  // no socket yet: dropped, not queued
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  EXPECT_EQ(states.front(), State::connecting);
  EXPECT_TRUE(logged("server link connected"));
  // The upgrade is the last request, because the ticket key fetch is made before it.
  const auto upgrade = server.requests().back();
  EXPECT_EQ(upgrade["path"], "/v0/macs/connect");
  EXPECT_EQ(upgrade["headers"].value("Authorization", ""), "Bearer " + registration.macToken);

  nlohmann::ordered_json message = {{"type", "presence"}, {"displays", 2}};
  link->send(message);
  std::vector<base::Json> got;
  ASSERT_TRUE(pumpUntil([&] {
    // Connecting makes the link send state messages of its own; this helper leaves them out, so
    // the list holds only what the test sent.
    got = receivedBesidesState();
    return !got.empty();
  }));
  // Equality with a one-element list also proves that the message sent before run did not arrive
  // late.
  EXPECT_EQ(got, (std::vector<base::Json>{{{"type", "presence"}, {"displays", 2}}}));

  // In order; a malformed or unknown message between them changes nothing.
  server.inject({{"type", "loadRequest"}});
  // No broadcast address, so this wake adds nothing to inbound.
  server.inject({{"type", "wake"}, {"mac", "aa"}});
  server.inject({{"type", "surprise"}, {"secret", "not logged"}});
  // The valid wake comes last: messages are handled in order, so once it shows up the two before
  // it have been dealt with, and a size of two proves they added nothing.
  server.inject({{"type", "wake"}, {"mac", "aa"}, {"broadcast", "192.0.2.255"}});
  ASSERT_TRUE(pumpUntil([&] { return inbound.size() == 2; }));
  EXPECT_EQ(inbound, (std::vector<std::string>{"load", "aa 192.0.2.255"}));
  // An unknown message may carry anything, so its content must not show in the log.
  for (const std::string& line : sink->messages("server")) EXPECT_EQ(line.find("not logged"), std::string::npos);
}

TEST_F(ServerLinkSocketTest, ARefusedTokenEndsTheLoopAfterOneAttempt) {
  // Five refusals are prepared although one is expected, so a mistaken retry would meet another
  // 401 instead of connecting.
  server.force("/v0/macs/connect", 401, R"({"error":"unauthorized"})", 5);
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::unauthorized) == 1; }));
  EXPECT_EQ(states, (std::vector<State>{State::connecting, State::unauthorized}));
  EXPECT_TRUE(logged("server link unauthorized: token refused"));
  // Well past the first back-off: still one attempt.
  EXPECT_FALSE(pumpUntil([&] { return states.size() > 2; }, std::chrono::milliseconds(1500)));
  EXPECT_EQ(connectRequests(), 1u);
}

TEST_F(ServerLinkSocketTest, OtherRefusalsBackOffAndRetryLoggingOnlyTheFirst) {
  server.force("/v0/macs/connect", 503, "", 2);
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  // Two refusals, waits of 0.8 s and 1.6 s, then a connection.
  EXPECT_EQ(count(State::disconnected), 2u);
  // Each attempt reports connecting once: two refused and one accepted make three.
  EXPECT_EQ(count(State::connecting), 3u);
  EXPECT_TRUE(logged("server link disconnected: upgrade refused (503)"));
  EXPECT_EQ(linkLines(), 2u);  // the disconnected line once, then connected
}

TEST_F(ServerLinkSocketTest, MissingPongsEndTheConnection) {
  // Short times, set before run, let the silence be noticed within the wait below.
  link->setKeepalive({std::chrono::milliseconds(200), std::chrono::milliseconds(500), std::chrono::seconds(5)});
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  // Switched off only once connected, so it is the missing answers and not the upgrade that end
  // the connection.
  server.answerPings(false);
  ASSERT_TRUE(pumpUntil([&] { return count(State::disconnected) == 1; }));
  EXPECT_TRUE(logged("server link disconnected: no answer to keepalive"));
}

TEST_F(ServerLinkSocketTest, ServerClosingIsClosedAndReconnects) {
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  // The double closes from its side. The test calls neither run nor reconnectNow afterwards, so
  // the second connected comes from the link's own retry.
  server.call({{"op", "drop"}});
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 2; }));
  EXPECT_TRUE(logged("server link disconnected: closed"));
}

TEST_F(ServerLinkSocketTest, StopEndsWithoutAnotherReport) {
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  link->stop();
  // One connection reports connecting and connected, so a size above two would mean a report after
  // stop. The wait is longer than the first back-off of 0.8 s, so a retry would show.
  EXPECT_FALSE(pumpUntil([&] { return states.size() > 2; }, std::chrono::milliseconds(1200)));
  EXPECT_EQ(states.back(), State::connected);
  // Without a registration reconnectNow does nothing.
  link->reconnectNow();
  EXPECT_FALSE(pumpUntil([&] { return states.size() > 2; }, std::chrono::milliseconds(300)));
}

TEST_F(ServerLinkSocketTest, SleepSaysGoodbyeAndKeepsTheRegistration) {
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  // Unlike stop, this sends a last message and keeps the registration that reconnectNow needs.
  link->prepareForSleep();
  std::vector<base::Json> got;
  ASSERT_TRUE(pumpUntil([&] {
    got = receivedBesidesState();
    return !got.empty();
  }));
  EXPECT_EQ(got.back(), (base::Json{{"type", "sleep"}}));
  // Going to sleep is neither reported as disconnected nor followed by an automatic retry; the
  // states still hold just connecting and connected.
  EXPECT_FALSE(pumpUntil([&] { return states.size() > 2; }, std::chrono::milliseconds(500)));
  link->reconnectNow();
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 2; }));
}

// Access messages, unlike those given to send, are kept while there is no socket. With N for
// maxKeptAccessMessages, N + 6 starts and one decision make N + 7 messages, so the oldest seven,
// r0 to r6, are dropped.
TEST_F(ServerLinkSocketTest, AccessMessagesMadeWhileDownAreSentAfterConnect) {
  // More than the link keeps: only the newest survive, in order.
  for (size_t i = 0; i < ServerLink::maxKeptAccessMessages + 6; ++i) link->sendAccessStarted("r" + std::to_string(i));
  link->sendAccessDecision("d1", AccessDecision::view, true, true);
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  link->sendAccessEnded("e1", AccessEndReason::limit);
  link->report("p1", std::nullopt);
  std::vector<base::Json> got;
  ASSERT_TRUE(pumpUntil([&] {
    got = receivedBesidesState();
    // The N kept messages plus the two sent once connected.
    return got.size() == ServerLink::maxKeptAccessMessages + 2;
  }));
  // The starts r7 to r(N + 5) fill N - 1 places and d1 takes the last one.
  EXPECT_EQ(got[0], (base::Json{{"type", "accessStarted"}, {"rid", "r7"}}));
  // A view decision never carries the deny flags.
  EXPECT_EQ(got[ServerLink::maxKeptAccessMessages - 1],
            (base::Json{{"type", "accessDecision"}, {"rid", "d1"}, {"decision", "view"}, {"block", false},
                        {"auto", false}}));
  EXPECT_EQ(got[ServerLink::maxKeptAccessMessages],
            (base::Json{{"type", "accessEnded"}, {"rid", "e1"}, {"reason", "limit"}}));
  // An absent value is left out of the message, not sent as null.
  EXPECT_EQ(got.back(), (base::Json{{"type", "report"}, {"rid", "p1"}}));
}

// The two flags matter only for deny, where auto wins over block: with both set, block goes out
// false and auto true. For control and unavailable both go out false, whatever was passed.
TEST(ServerLinkAccessFlagsTest, DenyFlagsFollowBlockAndAuto) {
  struct Case {
    AccessDecision decision;
    bool block, automatic;
    bool sentBlock, sentAuto;
  };
  const Case cases[] = {
      {AccessDecision::deny, true, false, true, false},
      {AccessDecision::deny, true, true, false, true},
      {AccessDecision::deny, false, false, false, false},
      {AccessDecision::control, true, true, false, false},
      {AccessDecision::unavailable, true, true, false, false},
  };
  // This context is not run; the override sees each message within the call itself.
  boost::asio::io_context io;
  auto link = std::move(*ServerLink::create(io.get_executor(), "https://127.0.0.1:1", true, {}));
  std::vector<nlohmann::ordered_json> sent;
  link->setSendOverride([&](const nlohmann::ordered_json& m) { sent.push_back(m); });
  for (const Case& c : cases) {
    SCOPED_TRACE(wireText(c.decision));
    link->sendAccessDecision("r", c.decision, c.block, c.automatic);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["block"], c.sentBlock);
    EXPECT_EQ(sent.back()["auto"], c.sentAuto);
    EXPECT_EQ(sent.back()["decision"], wireText(c.decision));
  }
}

class ServerLinkUntrustedSocketTest : public ServerLinkSocketTest {
 protected:
  // The certificate is chosen at construction, before SetUp runs.
  ServerLinkUntrustedSocketTest() : ServerLinkSocketTest(AccountServerDouble::Certificate::untrusted) {}
};

TEST_F(ServerLinkUntrustedSocketTest, AnUntrustedServerIsNeverUpgraded) {
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::disconnected) == 1; }));
  // Refused already at the ticket-key step that comes before the upgrade.
  const auto lines = sink->messages("server");
  // Only the start of the line is compared, leaving the detail of the refusal open.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("server link disconnected: ticket key: server certificate refused: ");
  }));
  EXPECT_EQ(connectRequests(), 0u);
  // The key step failed, so no key was pinned and there is nothing to check tickets with.
  EXPECT_FALSE(link->ticketVerifier());
}

class ServerLinkPlainSocketTest : public ServerLinkSocketTest {
 protected:
  ServerLinkPlainSocketTest() : ServerLinkSocketTest(AccountServerDouble::Certificate::none) {
    // Set in the constructor so that it holds before SetUp runs; without a development build plain
    // ws is refused.
    developmentBuild = true;
  }
};

TEST_F(ServerLinkPlainSocketTest, PlainWsReachesALoopbackServerInADevelopmentBuild) {
  // Guards the premise: with an https address the rest would pass without trying plain ws.
  ASSERT_TRUE(server.baseURL().starts_with("http://"));
  link->run(registration);
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 1; }));
  const auto upgrade = server.requests().back();
  EXPECT_EQ(upgrade["path"], "/v0/macs/connect");
  EXPECT_EQ(upgrade["headers"].value("Authorization", ""), "Bearer " + registration.macToken);
  EXPECT_TRUE(link->ticketVerifier());  // the ticket-key step went over plain http too

  link->send({{"type", "presence"}, {"displays", 1}});
  std::vector<base::Json> got;
  ASSERT_TRUE(pumpUntil([&] {
    got = receivedBesidesState();
    return !got.empty();
  }));
  EXPECT_EQ(got, (std::vector<base::Json>{{{"type", "presence"}, {"displays", 1}}}));
  server.inject({{"type", "loadRequest"}});
  ASSERT_TRUE(pumpUntil([&] { return inbound.size() == 1; }));
  EXPECT_EQ(inbound, std::vector<std::string>{"load"});
}

TEST_F(ServerLinkPlainSocketTest, PlainWsIsRefusedForAnotherHostOrOutsideDevelopment) {
  // Plain ws needs both a loopback host and a development build. The first case has only the
  // build, the other two only the host.
  struct Case {
    std::string url;
    bool development;
  };
  // Refused before any look-up or connection: the first is never contacted.
  const Case cases[] = {
      {"http://192.0.2.1:" + std::to_string(server.port()), true},
      {server.baseURL(), false},
      {server.baseURL("localhost"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ServerLink::Config config;
    config.developmentBuild = c.development;
    config.unit = [] { return 0.0; };
    auto log = std::make_shared<base::CapturingLogSink>();
    config.logSink = log;
    // Creation accepts these addresses; the refusal shows only after run, as a disconnected state
    // and a log line.
    auto refused = std::move(*ServerLink::create(io.get_executor(), c.url, true, config));
    std::vector<State> seen;
    refused->setOnState([&seen](State s) { seen.push_back(s); });
    refused->run(registration);
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty() && seen.back() == State::disconnected; }));
    const auto lines = log->messages("server");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "server link disconnected: plain ws is for loopback development"),
              lines.end());
    // The state handler refers to seen, which ends with this pass, so the link is stopped and the
    // context gets 50 ms to finish pending work first.
    refused->stop();
    io.run_for(std::chrono::milliseconds(50));
  }
  // The fixture's own link is not started here, so a request could only have come from one of the
  // refused links.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace halvern::halvern_host::server
