/*
 * Exercises streams between two connected endpoints: ordered delivery, end of stream, flow
 * control, stop and reset, priorities, and what a closed connection does to its streams. The
 * stream calls report through callbacks, so the tests pass in the callback of an Awaited and block
 * on get() for the answer. Where a test needs an operation to be pending when something else
 * happens, it starts the operation first and calls get() later.
 */
#include "peer-link/PeerLinkSendStream.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "peer-link/PeerLinkRecvStream.hpp"
#include "peer-link/tests/TestSupport.hpp"

namespace halvern::peer_link {
namespace {

using namespace testing;

// Blocks until the callback has run. Calling this or the two helpers below from a completion
// callback would block the very thread that has to deliver the answer.
PeerLinkResult<void> writeAll(PeerLinkSendStream& s, base::Bytes data) {
  Awaited<PeerLinkResult<void>> done;
  s.writeAll(std::move(data), done.callback());
  return done.get();
}

PeerLinkResult<base::Bytes> readExact(PeerLinkRecvStream& s, size_t n) {
  Awaited<PeerLinkResult<base::Bytes>> done;
  s.readExact(n, done.callback());
  return done.get();
}

// There are three outcomes: an error, some bytes, or an empty optional for the end of the stream.
PeerLinkResult<std::optional<base::Bytes>> readSome(PeerLinkRecvStream& s, size_t n) {
  Awaited<PeerLinkResult<std::optional<base::Bytes>>> done;
  s.read(n, done.callback());
  return done.get();
}

class PeerLinkStreamTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so a test may close or break its connection without
  // affecting the next. client() and server() are valid only after this has run.
  void SetUp() override { pair_ = connectPair(); }
  PeerLinkConnection& client() { return *pair_.clientSide; }
  PeerLinkConnection& server() { return *pair_.serverSide; }
  Pair pair_;
};

TEST_F(PeerLinkStreamTest, BidirectionalStreamCarriesBothWaysInOrder) {
  Awaited<PeerLinkResult<PeerLinkBiStream>> opened;
  client().openBi(opened.callback());
  auto mine = opened.get();
  ASSERT_TRUE(mine.has_value());
  // The peer learns of a stream with its first byte.
  ASSERT_TRUE(writeAll(mine->send, {1, 2, 3}).has_value());
  // Both writes complete before the server has accepted the stream, so 100,003 bytes do not need a
  // reader yet.
  ASSERT_TRUE(writeAll(mine->send, patternBytes(100'000, 9)).has_value());
  Awaited<PeerLinkResult<PeerLinkBiStream>> accepted;
  server().acceptBi(accepted.callback());
  auto theirs = accepted.get();
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(theirs->recv.id(), mine->send.id());

  EXPECT_EQ(readExact(theirs->recv, 3).value(), (base::Bytes{1, 2, 3}));
  EXPECT_EQ(readExact(theirs->recv, 100'000).value(), patternBytes(100'000, 9));

  ASSERT_TRUE(writeAll(theirs->send, {7, 7}).has_value());
  ASSERT_TRUE(theirs->send.finish().has_value());
  EXPECT_EQ(readExact(mine->recv, 2).value(), (base::Bytes{7, 7}));
  // After the last byte, a plain read sees the end and an exact read fails.
  auto end = readSome(mine->recv, 10);
  // The outer result holds no error; the missing inner value is what marks the end.
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

TEST_F(PeerLinkStreamTest, ExactReadFailsWhenTheStreamEndsFirst) {
  Awaited<PeerLinkResult<PeerLinkSendStream>> opened;
  client().openUni(opened.callback());
  auto send = opened.get();
  ASSERT_TRUE(send.has_value());
  ASSERT_TRUE(writeAll(*send, {1, 2, 3}).has_value());
  ASSERT_TRUE(send->finish().has_value());
  Awaited<PeerLinkResult<PeerLinkRecvStream>> accepted;
  server().acceptUni(accepted.callback());
  auto recv = accepted.get();
  ASSERT_TRUE(recv.has_value());
  auto r = readExact(*recv, 4);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PeerLinkError::Kind::stream);
  EXPECT_EQ(r.error().message, "stream ended after 3 of 4 bytes");
  // Writing after finish is refused.
  auto late = writeAll(*send, {4});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message, "stream already finished");
  // The sender hears that everything was delivered.
  Awaited<PeerLinkResult<std::optional<uint64_t>>> stopped;
  send->stopped(stopped.callback());
  auto over = stopped.get();
  // An empty inner value means the stream ended without a stop from the peer; a stop can carry a
  // code there instead.
  ASSERT_TRUE(over.has_value());
  EXPECT_FALSE(over->has_value());
}

// A read larger than the receive window still completes: the reader's
// credit grows with what it asks for.
TEST_F(PeerLinkStreamTest, ExactReadLargerThanTheWindowCompletes) {
  Awaited<PeerLinkResult<PeerLinkSendStream>> opened;
  client().openUni(opened.callback());
  auto send = opened.get();
  ASSERT_TRUE(send.has_value());
  const size_t size = 6 << 20;  // six stream windows, above the connection window
  Awaited<PeerLinkResult<void>> written;
  // Waiting for this write here could hang: 6,291,456 bytes are more than the windows let through
  // until the server reads and grants credit.
  send->writeAll(patternBytes(size, 3), written.callback());
  Awaited<PeerLinkResult<PeerLinkRecvStream>> accepted;
  server().acceptUni(accepted.callback());
  auto recv = accepted.get();
  ASSERT_TRUE(recv.has_value());
  auto r = readExact(*recv, size);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, patternBytes(size, 3));
  EXPECT_TRUE(written.get().has_value());
}

TEST_F(PeerLinkStreamTest, StopAndResetReachThePeer) {
  Awaited<PeerLinkResult<PeerLinkBiStream>> opened;
  client().openBi(opened.callback());
  auto mine = opened.get();
  ASSERT_TRUE(mine.has_value());
  ASSERT_TRUE(writeAll(mine->send, {1}).has_value());
  Awaited<PeerLinkResult<PeerLinkBiStream>> accepted;
  server().acceptBi(accepted.callback());
  auto theirs = accepted.get();
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(readExact(theirs->recv, 1).has_value());

  // The server stops reading: the client's send side ends with the code.
  Awaited<PeerLinkResult<std::optional<uint64_t>>> stopped;
  mine->send.stopped(stopped.callback());
  // The code is the server's own choice and travels to the client with the stop.
  ASSERT_TRUE(theirs->recv.stop(42).has_value());
  auto code = stopped.get();
  ASSERT_TRUE(code.has_value());
  // An empty value is accepted as well, but a code that is present must be the one sent.
  if (code->has_value()) {
    EXPECT_EQ(**code, 42u);
  }
  // This write comes after waiting on stopped(), so the client already knows about the stop.
  // Without that wait the write could still be accepted.
  auto refused = writeAll(mine->send, {2});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("stopped by peer")) << refused.error().message;

  // The server resets its send side: the client's pending read fails.
  Awaited<PeerLinkResult<base::Bytes>> pending;
  // The server has sent nothing on this stream, so the read is still pending when the reset
  // arrives and can only end with its error.
  mine->recv.readExact(10, pending.callback());
  ASSERT_TRUE(theirs->send.reset(7).has_value());
  auto r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "stream reset by peer (code 7)");
}

// A higher priority stream is sent in full before a lower one gets more
// bytes, so its last byte arrives first. All three are queued from one
// callback on the worker thread, so the sender sees them together (but for
// the first congestion window of the lowest one).
TEST(PeerLinkStreamPriorityTest, HigherPriorityStreamsFinishFirst) {
  struct Case {
    const char* name;
    int32_t priority;
    uint8_t seed;
  };
  // The streams are opened and queued from lowest to highest priority, the reverse of the expected
  // finish, so a sender that ignored priorities and went by order would fail the test.
  const Case cases[] = {{"low", -5, 1}, {"default", 0, 2}, {"input", 100, 3}};
  const size_t size = 300'000;
  Pair pair = connectPair();
  std::vector<PeerLinkSendStream> sends;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Awaited<PeerLinkResult<PeerLinkSendStream>> opened;
    pair.clientSide->openUni(opened.callback());
    auto s = opened.get();
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->setPriority(c.priority).has_value());
    EXPECT_EQ(s->priority().value(), c.priority);
    sends.push_back(*s);
  }
  Awaited<bool> queued;
  // online() is used only to get onto the client's worker thread. The captured locals stay valid
  // because the test waits for queued before going on.
  pair.client->online([&, cb = queued.callback()]() mutable {
    for (size_t i = 0; i < sends.size(); ++i) {
      sends[i].writeAll(patternBytes(size, cases[i].seed), [](PeerLinkResult<void>) {});
      // finish() is called without waiting for the write; the end is placed behind the bytes
      // already queued, as the full reads below confirm.
      EXPECT_TRUE(sends[i].finish().has_value());
    }
    cb(true);
  });
  ASSERT_TRUE(queued.get());
  // Guards finished, which the read callbacks fill on a different thread from the test's own.
  std::mutex mu;
  std::vector<int32_t> finished;
  std::vector<std::shared_ptr<Awaited<bool>>> done;
  for (size_t i = 0; i < sends.size(); ++i) {
    Awaited<PeerLinkResult<PeerLinkRecvStream>> accepted;
    pair.serverSide->acceptUni(accepted.callback());
    auto recv = accepted.get();
    ASSERT_TRUE(recv.has_value());
    auto flag = std::make_shared<Awaited<bool>>();
    done.push_back(flag);
    // The index comes from the stream id rather than from i, so data is matched to its sender
    // whatever the order of accepting: 2 / 4 = 0, 6 / 4 = 1, 10 / 4 = 2.
    size_t index = static_cast<size_t>(recv->id() / 4);  // client uni ids are 2, 6, 10
    recv->readExact(size, [&, index, cb = flag->callback()](PeerLinkResult<base::Bytes> r) mutable {
      EXPECT_TRUE(r.has_value()) << r.error().message;
      if (r) {
        EXPECT_EQ(*r, patternBytes(size, cases[index].seed));
      }
      {
        std::lock_guard lock(mu);
        finished.push_back(cases[index].priority);
      }
      cb(true);
    });
  }
  for (auto& d : done) EXPECT_TRUE(d->get());
  // No lock is needed here: each callback records its priority before it sets its flag, and all
  // flags have been waited for.
  EXPECT_EQ(finished, (std::vector<int32_t>{100, 0, -5}));
}

TEST_F(PeerLinkStreamTest, StreamsOfAClosedConnectionFailWithItsReason) {
  Awaited<PeerLinkResult<PeerLinkBiStream>> opened;
  client().openBi(opened.callback());
  auto mine = opened.get();
  ASSERT_TRUE(mine.has_value());
  Awaited<PeerLinkResult<base::Bytes>> pending;
  // Nothing is ever sent to this reader, so only the close can complete the read.
  mine->recv.readExact(1, pending.callback());
  client().close(3, base::asBytes("bye"));
  auto r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PeerLinkError::Kind::closed);
  EXPECT_EQ(r.error().message, "closed locally: bye (code 3)");
  Awaited<PeerLinkResult<PeerLinkBiStream>> after;
  client().openBi(after.callback());
  EXPECT_FALSE(after.get().has_value());
  Awaited<PeerLinkResult<PeerLinkBiStream>> serverAccept;
  // The client opened a stream but wrote no byte on it, so the server has nothing to accept and
  // the call ends with the close. The same close has kind closed on the side that asked for it and
  // kind connection on the other.
  server().acceptBi(serverAccept.callback());
  auto failed = serverAccept.get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, PeerLinkError::Kind::connection);
  EXPECT_EQ(failed.error().message, "closed by peer: bye (code 3)");
}

}  // namespace
}  // namespace halvern::peer_link
