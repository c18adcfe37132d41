// A viewer comes back after its connection broke: SessionResumer dials
// several connections, one presents the resume token, and the host's input
// numbering starts over.
#include <gtest/gtest.h>

#include "media-transport/InputSequencer.hpp"
#include "peer-net/InputReceiver.hpp"
#include "peer-net/InputSender.hpp"
#include "peer-net/SessionResumer.hpp"
#include "peer-net/tests/NetTestSupport.hpp"

namespace halvern::peer_net {
namespace {

using namespace testing;
using base::Bytes;
using viewer_protocol::Hello;
using viewer_protocol::SessionEndReason;

// Breaks a connection and brings the viewer back through SessionResumer, then covers refused and
// cancelled attempts. Dials run beside the test thread and report through a callback into
// Outcomes; the test polls isFinished() in real time before it reads them. On the host,
// resumingVerifier lets a hello in by ticket or by token, and admitWithAck sends the ack that
// completes a connect. This token is the one hostAck() issues for its default session: "resume-"
// and "s-1" make "resume-s-1".
constexpr const char* kToken = "resume-s-1";

// Admits the first viewer by its ticket and later ones by the resume token.
HalvernEndpoint::TicketAuthorize resumingVerifier() {
  auto tickets = testTicketVerifier();
  return [tickets](const Hello& hello, const Bytes& key) -> std::optional<SessionEndReason> {
    if (hello.resumeToken) {
      // The token counts only when no ticket comes with it. The first test gives SessionResumer a
      // hello that has a ticket, so being admitted also shows that the resumer took it out.
      if (*hello.resumeToken == kToken && !hello.ticket) return std::nullopt;
      // testTicketVerifier never gives this reason, so a test can tell which of the two checks
      // refused.
      return SessionEndReason::revoked;
    }
    return tickets(hello, key);
  };
}

// Shared between the test and the resumer's callback, which may run on another thread; the mutex
// guards seen.
struct Outcomes {
  std::mutex mutex;
  std::vector<SessionResumer::Outcome> seen;
};

asio::awaitable<std::vector<std::shared_ptr<HalvernSession>>> admitAll(SessionStream<TicketSession>* stream, size_t n) {
  std::vector<std::shared_ptr<HalvernSession>> out;
  while (out.size() < n) {
    // The first connection was acknowledged as s-1, so the id s-2 marks a session that was
    // resumed.
    auto session = co_await admitWithAck(stream, hostAck("s-2"));
    // The stream ended or the ack could not be sent; the caller gets fewer than n sessions.
    if (!session) break;
    out.push_back(session);
  }
  co_return out;
}

TEST(ResumeTest, OneOfSeveralDialsResumesAndInputNumberingStartsOver) {
  HostAndViewer net;
  auto stream = net.host->acceptTicketSessions(5'000'000, {}, resumingVerifier());
  auto first = net.connectPair(*stream);

  // Input before the break: batches 1 to 3, applied by the host's sequencer.
  media_transport::InputSequencer sequencer;
  std::vector<uint16_t> applied;
  const auto apply = [&](const viewer_protocol::InputEvent& event) {
    if (const auto* key = std::get_if<viewer_protocol::InputEvent::Key>(&event.value)) applied.push_back(key->code);
  };
  // Sends one batch per code, waits until the host has them, ends the connection and only then
  // feeds the sequencer, on the test thread. The two sessions cannot be used for more input
  // afterwards.
  auto runInput = [&](std::shared_ptr<HalvernSession> hostSide, std::shared_ptr<HalvernSession> viewerSide,
                      std::vector<uint16_t> codes) {
    std::mutex mutex;
    std::vector<viewer_protocol::InputBatch> batches;
    // The handler refers to locals of this lambda, so the receiver must have returned before they
    // go away; await(receiving) sees to that.
    std::function<void(viewer_protocol::InputBatch)> handle = [&](viewer_protocol::InputBatch b) {
      std::lock_guard lock(mutex);
      batches.push_back(std::move(b));
    };
    auto receiving = net.loop.start(InputReceiver::run(hostSide, handle));
    // Left empty, so the sender is told of no datagram support on the host and the batches carry
    // no seq.
    std::optional<std::vector<std::string>> features;
    auto sender = net.loop.run(InputSender::make(viewerSide, features, 8'000, 15'000));
    EXPECT_TRUE(sender);
    for (uint16_t c : codes) {
      std::vector<viewer_protocol::InputEvent> events = {viewer_protocol::InputEvent{viewer_protocol::InputEvent::Key{c, true, {}}}};
      (*sender)->send(events);
    }
    // Waits about two seconds (400 times 5 ms). The lock is released before each sleep so that the
    // handler can add batches meanwhile.
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(mutex);
        if (batches.size() >= codes.size()) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    // InputReceiver::run goes on until the connection ends; without this close the await below
    // would time out.
    viewerSide->close(SessionEndReason::user);
    await(receiving);
    std::lock_guard lock(mutex);
    for (const auto& b : batches) sequencer.receive(b, false, apply);
    return batches;
  };
  auto before = runInput(first.host, first.viewer, {1, 2, 3});
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before.back().seq, std::nullopt);  // plain frames without datagrams

  // The host's side goes away without a goodbye.
  auto killed = first.host->connection();
  killed.close(0, base::asBytes("killed"));
  EXPECT_TRUE(closedReason(first.viewer->connection()).has_value());

  auto outcomes = std::make_shared<Outcomes>();
  auto resumer = SessionResumer::make(net.viewer, net.host->publicKeyHex(), net.host->addressHints(),
                                      viewerHello(ticketFor(net.viewer->publicKey())), kToken,
                                      [outcomes](SessionResumer::Outcome outcome) {
                                        std::lock_guard lock(outcomes->mutex);
                                        outcomes->seen.push_back(std::move(outcome));
                                      });
  // Takes a single session off the stream, so only one of the three dials below gets an ack.
  auto admitted = net.loop.start(admitAll(stream.get(), 1));
  resumer->dial();
  resumer->dial();
  resumer->dial();
  auto sessions = await(admitted);
  ASSERT_EQ(sessions.size(), 1u);
  // The two conditions are separate: the resumer may be finished while losing dials are still
  // winding up.
  for (int i = 0; i < 400 && (resumer->inFlight() > 0 || !resumer->isFinished()); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(resumer->inFlight(), 0);
  EXPECT_TRUE(resumer->isFinished());
  std::shared_ptr<HalvernSession> resumed;
  {
    std::lock_guard lock(outcomes->mutex);
    ASSERT_EQ(outcomes->seen.size(), 1u);
    EXPECT_EQ(outcomes->seen[0].kind, SessionResumer::Outcome::Kind::resumed);
    EXPECT_EQ(outcomes->seen[0].ack.sessionID, "s-2");
    resumed = outcomes->seen[0].session;
  }
  ASSERT_NE(resumed, nullptr);
  // Giving up the other dials must leave the winner's connection open.
  EXPECT_EQ(resumed->connection().closeReason(), std::nullopt);
  resumer->dial();  // finished: nothing more
  EXPECT_EQ(resumer->inFlight(), 0);

  // The new connection numbers its input afresh; after reset() the
  // sequencer takes it from the stream.
  sequencer.reset();
  auto after = runInput(sessions[0], resumed, {4, 5});
  ASSERT_EQ(after.size(), 2u);
  // Codes 4 and 5 follow once each, neither dropped as old input nor applied twice.
  EXPECT_EQ(applied, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
}

TEST(ResumeTest, RefusalIsReportedOnceAndStopsFurtherDials) {
  HostAndViewer net;
  auto stream = net.host->acceptTicketSessions(5'000'000, {}, resumingVerifier());
  auto outcomes = std::make_shared<Outcomes>();
  // The token is not kToken, so the verifier answers revoked. No coroutine takes sessions from the
  // stream here, because none is admitted.
  auto resumer = SessionResumer::make(net.viewer, net.host->publicKeyHex(), net.host->addressHints(),
                                      viewerHello(std::nullopt), "stale-token", [outcomes](SessionResumer::Outcome o) {
                                        std::lock_guard lock(outcomes->mutex);
                                        outcomes->seen.push_back(std::move(o));
                                      });
  resumer->dial();
  for (int i = 0; i < 400 && !resumer->isFinished(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(resumer->isFinished());
  // The refusal reached the viewer as the host's end message.
  std::lock_guard lock(outcomes->mutex);
  ASSERT_EQ(outcomes->seen.size(), 1u);
  EXPECT_EQ(outcomes->seen[0].kind, SessionResumer::Outcome::Kind::refused);
  EXPECT_EQ(outcomes->seen[0].reason, SessionEndReason::revoked);
}

// Like connectViewer, but with a handle that can stop the attempt. The hello has neither ticket
// nor token, so a verdict from the host would be a refusal; isCancelled() shows that the handle
// ended the attempt.
asio::awaitable<NetResult<HalvernEndpoint::Connected>> connectWithHandle(std::shared_ptr<HalvernEndpoint> viewer,
                                                                         std::string host, AddressHints hints,
                                                                         std::shared_ptr<HandshakeHandle> handle) {
  std::function<void(ApprovalEvent)> noApproval;
  co_return co_await viewer->connectSession(std::move(host), std::move(hints), viewerHello(std::nullopt), noApproval,
                                            handle);
}

TEST(ResumeTest, HandlesCallAttemptsOff) {
  HostAndViewer net;
  auto stream = net.host->acceptTicketSessions(5'000'000, {}, resumingVerifier());
  auto cancelled = std::make_shared<HandshakeHandle>();
  cancelled->cancel();
  auto early = net.loop.run(connectWithHandle(net.viewer, net.host->publicKeyHex(), net.host->addressHints(), cancelled));
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().isCancelled());
  // A handle whose rule refuses at attach closes the fresh session with "user".
  auto refusing = std::make_shared<HandshakeHandle>([] { return false; });
  auto late = net.loop.run(connectWithHandle(net.viewer, net.host->publicKeyHex(), net.host->addressHints(), refusing));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().isCancelled());
  // No one called cancel() on this handle: a rule that returns false marks it as cancelled.
  EXPECT_TRUE(refusing->isCancelled());
}

TEST(ResumeTest, CancelStandsDownBeforeAnyDial) {
  HostAndViewer net;
  // The callback fails the test, so cancelling has to stay silent. Address hints are left out
  // because nothing is dialled.
  auto resumer = SessionResumer::make(net.viewer, net.host->publicKeyHex(), std::nullopt, viewerHello(std::nullopt),
                                      kToken, [](SessionResumer::Outcome) { FAIL() << "no outcome expected"; });
  resumer->cancel();
  // Checked without polling, unlike above: cancel() must have finished the resumer by the time it
  // returns.
  EXPECT_TRUE(resumer->isFinished());
  resumer->dial();
  EXPECT_EQ(resumer->inFlight(), 0);
}

}  // namespace
}  // namespace halvern::peer_net
