#include "peer-link/PeerLinkConnection.hpp"

#include <gtest/gtest.h>

#include "peer-link/tests/TestSupport.hpp"

namespace halvern::peer_link {
namespace {

using namespace testing;

PeerLinkResult<base::Bytes> readDatagram(PeerLinkConnection& c) {
  Awaited<PeerLinkResult<base::Bytes>> got;
  c.readDatagram(got.callback());
  return got.get();
}

// The limit grows once path MTU discovery finds room; each case reads it
// and sends from one worker callback, where it cannot change in between.
TEST(PeerLinkDatagramTest, DatagramsAtTheLimitPassAndAboveFailAsTooLarge) {
  Pair pair = connectPair();
  auto first = pair.clientSide->maxDatagramSize();
  ASSERT_TRUE(first.has_value());
  // One packet of at least 1200 bytes carries at least 1150 payload bytes.
  EXPECT_GE(*first, 1150u);
  EXPECT_LE(*first, 1412u);

  struct Case {
    const char* name;
    long offset;  // from the limit; absolute size when fixed is set
    bool fixed;
    bool passes;
  };
  const Case cases[] = {
      {"empty", 0, true, true},
      {"small", 1, true, true},
      {"at the limit", 0, false, true},
      {"one above", 1, false, false},
      {"far above", 65536, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Awaited<std::pair<base::Bytes, PeerLinkResult<void>>> attempt;
    pair.client->online([&, cb = attempt.callback()]() mutable {
      size_t limit = pair.clientSide->maxDatagramSize().value_or(0);
      size_t size = c.fixed ? static_cast<size_t>(c.offset) : limit + static_cast<size_t>(c.offset);
      base::Bytes d = patternBytes(size, static_cast<uint8_t>(size));
      auto sent = pair.clientSide->sendDatagram(d);
      cb({std::move(d), sent});
    });
    auto [d, sent] = attempt.get();
    if (!c.passes) {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().kind, PeerLinkError::Kind::datagram);
      EXPECT_NE(sent.error().message.find("TooLarge"), std::string::npos) << sent.error().message;
      continue;
    }
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    auto got = readDatagram(*pair.serverSide);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, d);
  }
  EXPECT_EQ(pair.clientSide->stats().datagramsUnsendable, 0u);
}

TEST(PeerLinkDatagramTest, SendQueueReportsItsFreeSpaceAndRefusesWhenFull) {
  EndpointSetup clientSetup;
  clientSetup.config.datagramSendBuffer = 4000;
  Pair pair = connectPair({}, clientSetup);
  EXPECT_EQ(pair.clientSide->datagramSendBufferSpace(), 4000u);
  // From one worker callback, so nothing is written between the sends.
  Awaited<std::vector<PeerLinkResult<void>>> results;
  pair.client->online([&, cb = results.callback()]() mutable {
    std::vector<PeerLinkResult<void>> out;
    for (int i = 0; i < 5; ++i) out.push_back(pair.clientSide->sendDatagram(patternBytes(1000, 1)));
    out.push_back(pair.clientSide->sendDatagram(patternBytes(0, 1)));
    cb(std::move(out));
  });
  auto out = results.get();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(out[i].has_value()) << i;
  ASSERT_FALSE(out[4].has_value());
  EXPECT_NE(out[4].error().message.find("SendBufferFull"), std::string::npos);
  EXPECT_EQ(out[4].error().kind, PeerLinkError::Kind::datagram);
  ASSERT_FALSE(out[5].has_value());  // even an empty one costs a byte
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(readDatagram(*pair.serverSide).has_value());
  EXPECT_EQ(pair.clientSide->datagramSendBufferSpace(), 4000u);
}

TEST(PeerLinkDatagramTest, UnreadDatagramsAreBoundedOldestDroppedFirst) {
  EndpointSetup serverSetup;
  serverSetup.config.datagramReceiveBuffer = 3000;
  Pair pair = connectPair(serverSetup);
  for (uint8_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(pair.clientSide->sendDatagram(patternBytes(1000, i)).has_value());
  }
  // A stream round trip after the datagrams shows they have all arrived.
  Awaited<PeerLinkResult<PeerLinkSendStream>> opened;
  pair.clientSide->openUni(opened.callback());
  auto s = opened.get();
  ASSERT_TRUE(s.has_value());
  Awaited<PeerLinkResult<void>> written;
  s->writeAll({1}, written.callback());
  ASSERT_TRUE(written.get().has_value());
  Awaited<PeerLinkResult<PeerLinkRecvStream>> accepted;
  pair.serverSide->acceptUni(accepted.callback());
  ASSERT_TRUE(accepted.get().has_value());

  auto stats = pair.serverSide->stats();
  EXPECT_EQ(stats.datagramsReceived, 5u);
  EXPECT_EQ(stats.datagramsDropped, 2u);
  for (uint8_t i = 2; i < 5; ++i) {
    auto got = readDatagram(*pair.serverSide);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, patternBytes(1000, i));
  }
}

TEST(PeerLinkDatagramTest, DatagramsOfAClosedConnectionFailAsConnectionErrors) {
  Pair pair = connectPair();
  Awaited<PeerLinkResult<base::Bytes>> pending;
  pair.serverSide->readDatagram(pending.callback());
  pair.clientSide->close(0, base::asBytes("done"));
  auto r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PeerLinkError::Kind::connection);
  EXPECT_EQ(r.error().message, "closed by peer: done (code 0)");
  auto sent = pair.clientSide->sendDatagram(base::Bytes{1});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, PeerLinkError::Kind::closed);
  EXPECT_EQ(pair.clientSide->datagramSendBufferSpace(), 0u);
}

// A reader that asks for the next datagram from inside each completion, as
// a receive loop does, while a burst waits queued: every datagram once, in
// the order sent, with none left behind for a later read.
TEST(PeerLinkDatagramTest, ReadsChainedFromCompletionsTakeEachDatagramInOrder) {
  Pair pair = connectPair();
  constexpr size_t kCount = 40;
  auto got = std::make_shared<std::vector<base::Bytes>>();
  Awaited<bool> done;
  auto finish = done.callback();
  auto next = std::make_shared<std::function<void(PeerLinkResult<base::Bytes>)>>();
  PeerLinkConnection server = *pair.serverSide;
  std::weak_ptr<std::function<void(PeerLinkResult<base::Bytes>)>> again = next;
  *next = [server, got, again, finish](PeerLinkResult<base::Bytes> d) mutable {
    if (!d) return finish(false);
    got->push_back(std::move(*d));
    if (got->size() == kCount) return finish(true);
    if (auto n = again.lock()) server.readDatagram(*n);
  };
  server.readDatagram(*next);
  std::vector<base::Bytes> sent;
  for (size_t i = 0; i < kCount; ++i) {
    sent.push_back(patternBytes(100 + i, static_cast<uint8_t>(i)));
    ASSERT_TRUE(pair.clientSide->sendDatagram(sent.back()).has_value());
  }
  ASSERT_TRUE(done.get());
  EXPECT_EQ(*got, sent);
  // Nothing was taken twice or kept back: the next read gets the next one.
  ASSERT_TRUE(pair.clientSide->sendDatagram(base::Bytes{7, 7}).has_value());
  auto after = readDatagram(server);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, (base::Bytes{7, 7}));
}

}  // namespace
}  // namespace halvern::peer_link
