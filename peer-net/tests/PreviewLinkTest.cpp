// Preview connections: a hello with a preview ticket, then stills answering
// previewRequest, at the size limits.
#include <gtest/gtest.h>

#include "base/Base64.hpp"
#include "peer-net/PreviewLink.hpp"
#include "peer-net/tests/NetTestSupport.hpp"
#include "viewer-protocol/ControlCodec.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using base::Bytes;
using viewer_protocol::ControlMessage;
using viewer_protocol::PreviewImage;
using viewer_protocol::PreviewRequest;
using viewer_protocol::SessionEndReason;
using viewer_protocol::TicketScope;

// Runs preview connections over loopback between a viewer endpoint and a coroutine that plays the
// Mac, and tests by itself how a ticket's scope is read. A test that needs answers starts the
// Mac's coroutine on the loop first; open() then blocks the test thread until the first still or
// an error is back. The ticket's claims decide who gets in: the host's check reads them through
// PreviewLink::scopeOfTicket, while the text after the dot is a fixed word.
std::string ticketWithClaims(const std::string& claims) {
  std::string text = base::base64Encode(base::asBytes(claims));
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text + ".signature";
}

TEST(PreviewScopeTest, ReadsTheTicketsClaims) {
  struct Case {
    const char* name;
    std::string ticket;
    std::optional<TicketScope> scope;
  };
  // A missing scope counts as a session ticket, but a role next to a preview scope gives no scope
  // at all, even when the role is null. The 36-character cut keeps 27 of the 29 claim bytes and
  // loses the closing quote and brace, so what fails there is the JSON, not the missing dot.
  const Case cases[] = {
      {"preview with key id", ticketWithClaims(R"({"kid":"k","scope":"preview"})"), TicketScope::preview},
      {"no scope", ticketWithClaims(R"({"kid":"k"})"), TicketScope::session},
      {"preview with a role", ticketWithClaims(R"({"kid":"k","scope":"preview","role":null})"), std::nullopt},
      {"scope a number", ticketWithClaims(R"({"kid":"k","scope":5})"), std::nullopt},
      {"no dot: the whole text", ticketWithClaims(R"({"kid":"k","scope":"preview"})").substr(0, 36), std::nullopt},
      {"not base64url", "!!!.x", std::nullopt},
      {"not an object", ticketWithClaims("[1]"), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PreviewLink::scopeOfTicket(c.ticket), c.scope);
  }
  // Cut at the dot instead, the claims stay whole (39 characters), and the text reads as preview
  // without any signature part.
  std::string whole = ticketWithClaims(R"({"kid":"k","scope":"preview"})");
  whole = whole.substr(0, whole.find('.'));
  EXPECT_EQ(PreviewLink::scopeOfTicket(whole), TicketScope::preview);
}

viewer_protocol::Hello previewHello(std::optional<std::string> ticket = ticketWithClaims(R"({"kid":"k","scope":"preview"})")) {
  auto hello = viewerHello(std::move(ticket), false);
  hello.capabilities.features = std::vector<std::string>{"preview"};
  return hello;
}

PreviewImage stillFor(uint32_t seq) {
  // The largest image a still may carry.
  return PreviewImage::still(seq, "jpeg", 640, 360, 1, 1, 20, Bytes(44'000, 0x5a));
}

// The Mac's side: answers each request with the still (first a stale one
// and an unknown message when asked to), or ends the connection.
asio::awaitable<void> serveStills(SessionStream<TicketSession>* stream, int staleBefore, bool tooLargeFrame) {
  auto admitted = co_await stream->next();
  if (!admitted) co_return;
  auto control = admitted->session->control();
  while (true) {
    auto message = co_await control->receive(ControlStream::maxBodySize);
    if (!message) co_return;
    // The viewer's goodbye is answered with a close, and returning here lets await(serving)
    // finish.
    if (message->is<ControlMessage::sessionEnd>()) {
      admitted->session->close(SessionEndReason::user);
      co_return;
    }
    const auto* request = message->get<ControlMessage::previewRequest>();
    if (request == nullptr) co_return;
    for (int i = 0; i < staleBefore; ++i) {
      // The seq is off by 100, so this still cannot pass for the answer. For request 4294967295
      // the 32-bit sum wraps to 99, which is still a different number.
      const ControlMessage stale = ControlMessage::previewImage{PreviewImage::answer(request->value.seq + 100, PreviewImage::Status::busy)};
      (void)co_await control->send(stale);
      Bytes unknown = frameOfText(R"({"futureMessage":{}})");
      (void)co_await control->sendFrame(unknown);
    }
    if (tooLargeFrame) {
      // One byte above the limit. Spaces between braces are a valid empty JSON object, so only the
      // size is wrong with this body. frameOf writes its length as 00 00 EA 61.
      Bytes body(60'001, ' ');
      body.front() = '{';
      body.back() = '}';
      Bytes frame = frameOf(body);
      (void)co_await control->sendFrame(frame);
      co_return;
    }
    const ControlMessage answer = ControlMessage::previewImage{stillFor(request->value.seq)};
    (void)co_await control->send(answer);
  }
}

// Takes everything by value, so the arguments live in the coroutine's frame while the loop's
// thread works on the attempt.
asio::awaitable<NetResult<HalvernEndpoint::PreviewConnected>> openPreview(std::shared_ptr<HalvernEndpoint> viewer,
                                                                          std::string host, AddressHints hints,
                                                                          viewer_protocol::Hello hello,
                                                                          PreviewRequest request) {
  std::shared_ptr<HandshakeHandle> noHandle;
  co_return co_await viewer->connectPreview(std::move(host), std::move(hints), std::move(hello), std::move(request),
                                            noHandle);
}

class PreviewLinkTest : public ::testing::Test {
 protected:
  HostAndViewer net;
  // The host's check: a preview hello with a preview ticket.
  std::unique_ptr<SessionStream<TicketSession>> stream = net.host->acceptTicketSessions(
      5'000'000, {}, [](const viewer_protocol::Hello& hello, const Bytes&) -> std::optional<SessionEndReason> {
        // A ticket with no readable scope compares unequal to preview and is refused as well. The
        // viewer's key plays no part, unlike in testTicketVerifier.
        if (!hello.ticket || PreviewLink::scopeOfTicket(*hello.ticket) != TicketScope::preview) {
          return SessionEndReason::policyDenied;
        }
        return std::nullopt;
      });

  // seq numbers the first request. Whatever is to answer on the host must already be running,
  // because this call does not return before connectPreview ends.
  NetResult<HalvernEndpoint::PreviewConnected> open(viewer_protocol::Hello hello, uint32_t seq = 4) {
    return net.loop.run(openPreview(net.viewer, net.host->publicKeyHex(), net.host->addressHints(), std::move(hello),
                                    PreviewRequest{seq, 640, 360, {"jpeg"}}));
  }
};

TEST_F(PreviewLinkTest, StillsRoundTripAtTheSizeLimits) {
  // Two rounds make four messages to skip before each answer, within the eight a wait puts up
  // with. The first seq is the largest 32-bit number, so the second request has to wrap to 0.
  auto serving = net.loop.start(serveStills(stream.get(), 2, false));
  auto opened = open(previewHello(), 4294967295u);
  ASSERT_TRUE(opened) << opened.error().describe();
  EXPECT_EQ(opened->still, stillFor(4294967295u));
  // The frame of that still is within the 60,000-byte limit.
  auto frame = viewer_protocol::ControlCodec::encode(ControlMessage::previewImage{opened->still});
  EXPECT_LE(frame->size() - 4, 60'000u);
  EXPECT_EQ(opened->link->nextSeq(), 0u);  // wrapped
  auto next = net.loop.run(opened->link->request(320, 180));
  ASSERT_TRUE(next) << next.error().describe();
  EXPECT_EQ(next->seq, 0u);
  EXPECT_EQ(opened->link->nextSeq(), 1u);
  // Closing comes before await(serving), because serveStills keeps waiting for requests until the
  // viewer ends the connection.
  net.loop.run(opened->link->close());
  await(serving);
}

TEST_F(PreviewLinkTest, RefusedBeforeDiallingWithoutAPreviewHelloOrTicket) {
  auto noFeature = viewerHello(ticketWithClaims(R"({"kid":"k","scope":"preview"})"), false);
  auto withRole = previewHello(ticketWithClaims(R"({"kid":"k","scope":"preview","role":"guest"})"));
  auto resuming = previewHello();
  resuming.resumeToken = "t";
  struct Case {
    const char* name;
    viewer_protocol::Hello hello;
    std::string text;
  };
  // Each hello breaks one rule only. The first two fail on the hello's own fields and share a
  // text; the third has the feature and no token, so it gets as far as the ticket's scope.
  // Comparing the whole error tells these from a refusal by the host.
  const Case cases[] = {
      {"no preview feature", noFeature, "a preview hello needs its ticket and the preview feature, and no resume token"},
      {"resume token", resuming, "a preview hello needs its ticket and the preview feature, and no resume token"},
      {"ticket with a role", withRole, "a preview connection needs a preview ticket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open(c.hello);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), NetError::unexpectedMessage(c.text));
  }
}

TEST_F(PreviewLinkTest, FrameAboveTheStillLimitFails) {
  auto serving = net.loop.start(serveStills(stream.get(), 0, true));
  auto opened = open(previewHello());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), NetError::controlTooLarge(60'001));
  await(serving);
}

TEST_F(PreviewLinkTest, TooManySkippedMessagesEndTheWait) {
  // Five stale stills and five unknown messages: the ninth skip fails.
  auto serving = net.loop.start(serveStills(stream.get(), 5, false));
  // The right still comes only after all ten skippable messages, so the wait gives up before
  // reaching it.
  auto opened = open(previewHello());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, NetError::Kind::unexpectedMessage);
  EXPECT_TRUE(opened.error().text.starts_with("too many")) << opened.error().text;
}

TEST_F(PreviewLinkTest, CloseAgainstAMacThatNeverReadsTakesTheBound) {
  // The Mac answers the first request and then stops reading.
  auto serving = net.loop.start([](SessionStream<TicketSession>* stream) -> asio::awaitable<std::shared_ptr<HalvernSession>> {
    // The stream comes in as a parameter, not a capture: the lambda object is gone after this
    // statement, while the coroutine runs on.
    auto admitted = co_await stream->next();
    auto control = admitted->session->control();
    auto message = co_await control->receive(ControlStream::maxBodySize);  // hello was read by the loop; this is the request
    const auto* request = message->get<ControlMessage::previewRequest>();
    const ControlMessage answer = ControlMessage::previewImage{PreviewImage::answer(request->value.seq, PreviewImage::Status::locked)};
    (void)co_await control->send(answer);
    // Handing the session back keeps the host's end alive in hostSide while no one reads from it.
    co_return admitted->session;
  }(stream.get()));
  auto opened = open(previewHello());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->still.status, PreviewImage::Status::locked);  // an answer, not an error
  auto hostSide = await(serving);
  auto closing = net.loop.start(opened->link->close());
  // Time may move only after close() has asked for its sleep; a sleep that starts after the
  // advance would go on waiting.
  ASSERT_TRUE(net.sleeper->waitForRequests(PreviewLink::goodbyeBoundMicros, 1));
  // close() may also finish by itself, so virtual time moves only if it is still pending after 200
  // ms of real time.
  if (closing.wait_for(200ms) == std::future_status::timeout) net.sleeper->advance(PreviewLink::goodbyeBoundMicros);
  await(closing);
  EXPECT_EQ(closedReason(hostSide->connection()), "closed by peer: user (code 0)");
}

}  // namespace
}  // namespace halvern::peer_net
