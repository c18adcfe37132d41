/*
 * Runs two SctpTransports against each other, each on top of one end of an in-memory DTLS
 * connection, and checks channels, messages, limits and closing. SctpPair owns all four transports
 * and is their only link: its move() carries packets down, across and up again. Nothing travels
 * and no timer fires except inside runFor, so a test acts, calls runFor, and only then reads
 * events. Tests drain the events left over from setup first, because they compare exact counts
 * afterwards. The last test runs one pair on each of several threads.
 */
#include "browser-webrtc/src/stack/SctpTransport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "browser-webrtc/src/stack/DtlsTransport.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

// Two SCTP transports over a DTLS pair in memory, on virtual time.
class SctpPair {
 public:
  // Both certificates come first because each DTLS end is told the fingerprint it must expect from
  // the other. Both SCTP ends share one config, so the two limits hold in either direction.
  explicit SctpPair(uint64_t maxMessageSize = 65536, uint64_t localMaxMessageSize = 262'144) {
    auto ca = Certificate::generate();
    auto cb = Certificate::generate();
    dtlsA_ = std::move(*DtlsTransport::make(*ca, DtlsTransport::Role::client, cb->fingerprint(), {}));
    dtlsB_ = std::move(*DtlsTransport::make(*cb, DtlsTransport::Role::server, ca->fingerprint(), {}));
    SctpTransport::Config config;
    config.remoteMaxMessageSize = maxMessageSize;
    config.localMaxMessageSize = localMaxMessageSize;
    a = std::move(*SctpTransport::make(config));
    b = std::move(*SctpTransport::make(config));
    // Only the client is started, since it speaks first in DTLS and the server reacts to what
    // arrives. One move() is enough for the whole handshake because it loops until neither side
    // has anything left to say.
    dtlsA_->start();
    move();
    EXPECT_EQ(dtlsA_->state(), DtlsTransport::State::connected);
    // SCTP starts after the DTLS check because move() expects each dtls->send to succeed. Both
    // ends start, and the ten steps of 10 ms below let the association come up.
    EXPECT_TRUE(a->start());
    EXPECT_TRUE(b->start());
    runFor(100'000);
  }

  // Moves everything until quiet, then lets `micros` of virtual time pass
  // in 10 ms steps.
  void runFor(uint64_t micros) {
    // Because of this first call, runFor(0) still delivers what is queued without advancing the
    // clock. Other values are rounded up to whole steps: 10'000 gives one and 15'000 gives two.
    move();
    for (uint64_t t = 0; t < micros; t += 10'000) {
      now_ += 10'000;
      a->handleTimeout(now_);
      b->handleTimeout(now_);
      move();
    }
  }

  // Empties the transport's queue, so a second call returns only what has happened since.
  std::vector<SctpTransport::Event> events(SctpTransport& t) {
    std::vector<SctpTransport::Event> out;
    while (auto e = t.pollEvent()) out.push_back(std::move(*e));
    return out;
  }

  std::unique_ptr<SctpTransport> a;
  std::unique_ptr<SctpTransport> b;
  // The largest SCTP packet from either end, measured before DTLS adds its own bytes.
  size_t largestPacket = 0;

 private:
  void move() {
    // A packet handed up at the end of a pass can cause a reply, such as an acknowledgement, which
    // only the next pass picks up. The loop therefore ends only after a pass that moved nothing.
    for (bool moved = true; moved;) {
      moved = false;
      for (auto [sctp, dtls] : {std::pair{a.get(), dtlsA_.get()}, std::pair{b.get(), dtlsB_.get()}}) {
        if (!sctp) continue;
        while (auto p = sctp->pollPacket()) {
          largestPacket = std::max(largestPacket, p->size());
          EXPECT_TRUE(dtls->send(*p));
          moved = true;
        }
      }
      while (auto d = dtlsA_->pollDatagram()) {
        dtlsB_->handleDatagram(*d);
        moved = true;
      }
      while (auto d = dtlsB_->pollDatagram()) {
        dtlsA_->handleDatagram(*d);
        moved = true;
      }
      for (auto [sctp, dtls] : {std::pair{a.get(), dtlsA_.get()}, std::pair{b.get(), dtlsB_.get()}}) {
        while (auto d = dtls->pollApplicationData()) {
          if (sctp) sctp->handlePacket(*d);
          moved = true;
        }
      }
    }
  }

  std::unique_ptr<DtlsTransport> dtlsA_;
  std::unique_ptr<DtlsTransport> dtlsB_;
  uint64_t now_ = 1'000'000;
};

TEST(SctpTransportTest, OpensChannelsAndCarriesEveryMessageKind) {
  SctpPair pair;
  ASSERT_TRUE(pair.a->connected());
  ASSERT_TRUE(pair.b->connected());
  (void)pair.events(*pair.a);
  (void)pair.events(*pair.b);
  SctpTransport::ChannelOptions unreliable;
  unreliable.ordered = false;
  unreliable.maxRetransmits = 0;
  ASSERT_TRUE(pair.a->openChannel(0, "v", unreliable));
  ASSERT_TRUE(pair.a->openChannel(2, "c", {}));
  // One step covers both the open request and its ACK, as move() keeps going until the exchange is
  // over.
  pair.runFor(10'000);
  auto opened = pair.events(*pair.b);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].kind, SctpTransport::Event::Kind::channelOpen);
  EXPECT_EQ(opened[0].label, "v");
  EXPECT_EQ(opened[1].label, "c");
  // The ACK opens them on the opening side too.
  EXPECT_EQ(pair.events(*pair.a).size(), 2u);
  ASSERT_TRUE(pair.b->isOpen(0));

  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    bool binary;
  };
  // SCTP cannot carry a message of zero bytes, so data channels mark empty ones with payload
  // identifiers of their own, and the receiver must still report no data and the right kind. The
  // 65536-byte message is exactly the pair's default limit and needs at least 57 packets of 1160
  // bytes.
  const Case cases[] = {
      {"binary", {1, 2, 3}, true},
      {"text", {'h', 'i'}, false},
      {"empty binary", {}, true},
      {"empty text", {}, false},
      {"one datagram", std::vector<uint8_t>(1100, 7), true},
      {"fragmented", std::vector<uint8_t>(65536, 9), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent from the side that did not open the channel, which shows that channels work both ways.
    ASSERT_TRUE(pair.b->send(2, c.message, c.binary));
    pair.runFor(10'000);
    const auto got = pair.events(*pair.a);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, SctpTransport::Event::Kind::channelData);
    EXPECT_EQ(got[0].channel, 2);
    EXPECT_EQ(got[0].binary, c.binary);
    EXPECT_EQ(got[0].data, c.message);
  }
  // Every packet fits a DTLS record in a 1200-byte datagram.
  EXPECT_LE(pair.largestPacket, 1160u);
  // The lower bound proves that packets were really filled; without it, the upper bound would also
  // pass if only small ones were sent.
  EXPECT_GT(pair.largestPacket, 1000u);
}

TEST(SctpTransportTest, BufferedAmountDrainsAsThePeerAcknowledges) {
  SctpPair pair;
  ASSERT_TRUE(pair.a->openChannel(1, "c", {}));
  pair.runFor(10'000);
  (void)pair.events(*pair.a);
  (void)pair.events(*pair.b);
  const std::vector<uint8_t> message(10'000, 1);
  ASSERT_TRUE(pair.b->send(1, message, true));
  ASSERT_TRUE(pair.b->send(1, message, true));
  // Nothing has moved since the sends, so both messages of 10'000 bytes still count in full.
  EXPECT_EQ(pair.b->bufferedAmount(1), 20'000u);
  EXPECT_EQ(pair.b->totalBuffered(), 20'000u);
  // Delayed acknowledgements arrive within a few hundred milliseconds.
  pair.runFor(500'000);
  const auto got = pair.events(*pair.a);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].data, message);
  EXPECT_EQ(pair.b->bufferedAmount(1), 0u);
}

TEST(SctpTransportTest, RefusesWhatThePeerCannotTake) {
  SctpPair pair(1000);
  ASSERT_TRUE(pair.a->openChannel(1, "c", {}));
  pair.runFor(10'000);
  (void)pair.events(*pair.b);
  // The limit is inclusive: 1000 bytes pass and 1001 are refused by send itself.
  const std::vector<uint8_t> fits(1000, 1);
  const std::vector<uint8_t> tooLarge(1001, 1);
  EXPECT_TRUE(pair.b->send(1, fits, true));
  const auto refused = pair.b->send(1, tooLarge, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StackError::Kind::channel);
  EXPECT_FALSE(pair.b->send(9, fits, true));  // no such channel
}

TEST(SctpTransportTest, DropsWhatExceedsOurOwnLimitAndKeepsWhatFollows) {
  // The sender ignores our limit (it sees none); the receiver's is 1000.
  SctpPair pair(0, 1000);
  ASSERT_TRUE(pair.a->openChannel(1, "c", {}));
  pair.runFor(10'000);
  (void)pair.events(*pair.a);
  (void)pair.events(*pair.b);
  const std::vector<uint8_t> fits(1000, 1);
  const std::vector<uint8_t> oneOver(1001, 2);
  const std::vector<uint8_t> fragmented(70'000, 3);
  const std::vector<uint8_t> small{4, 5};
  // Each message that is too long is followed by one that fits, so a receiver that lost its place
  // after a drop would be noticed. The 70'000 bytes arrive in many packets, all of which must be
  // discarded without touching the 2-byte message behind them. Different fill bytes tell the
  // survivors apart.
  for (const auto* message : {&oneOver, &fits, &fragmented, &small}) {
    // The send succeeds even for the messages that get dropped, because the receiver is the one
    // that drops them.
    ASSERT_TRUE(pair.b->send(1, *message, true));
    pair.runFor(10'000);
  }
  pair.runFor(300'000);
  const auto got = pair.events(*pair.a);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, fits);
  EXPECT_EQ(got[1].data, small);
}

TEST(SctpTransportTest, StreamResetClosesTheChannelOnBothSides) {
  SctpPair pair;
  ASSERT_TRUE(pair.a->openChannel(4, "a", {}));
  ASSERT_TRUE(pair.a->openChannel(2, "c", {}));
  pair.runFor(10'000);
  (void)pair.events(*pair.a);
  (void)pair.events(*pair.b);
  // Only this side asks for the close. The other must answer the reset by itself, and each side
  // then reports exactly one channelClose.
  pair.a->closeChannel(4);
  pair.runFor(50'000);
  const auto atB = pair.events(*pair.b);
  ASSERT_EQ(atB.size(), 1u);
  EXPECT_EQ(atB[0].kind, SctpTransport::Event::Kind::channelClose);
  EXPECT_EQ(atB[0].channel, 4);
  const auto atA = pair.events(*pair.a);
  ASSERT_EQ(atA.size(), 1u);
  EXPECT_EQ(atA[0].kind, SctpTransport::Event::Kind::channelClose);
  EXPECT_FALSE(pair.a->isOpen(4));
  EXPECT_FALSE(pair.b->isOpen(4));
  // The other channel stays.
  EXPECT_TRUE(pair.b->isOpen(2));
}

TEST(SctpTransportTest, AssociationsOnSeveralThreadsStayApart) {
  // usrsctp is one per process; each association's packets and messages
  // must still reach only its own transport.
  constexpr int kThreads = 4;
  constexpr int kMessages = 200;
  // Each thread writes only its own element, and the main thread reads after the joins, so no lock
  // is needed.
  std::vector<int> delivered(kThreads, 0);
  std::vector<int> foreign(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &delivered, &foreign] {
      SctpPair pair;
      // Leaving early keeps this thread's count below kMessages, so the checks after the joins
      // report the failure.
      if (!pair.a->openChannel(1, "c", {})) return;
      pair.runFor(10'000);
      (void)pair.events(*pair.a);
      (void)pair.events(*pair.b);
      for (int i = 0; i < kMessages; ++i) {
        // The first byte names the sending thread. The second is the message number, which fits in
        // a byte as it stops at 199.
        const std::vector<uint8_t> message{static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
        if (!pair.b->send(1, message, true)) break;
        pair.runFor(0);
      }
      pair.runFor(300'000);
      for (const auto& e : pair.events(*pair.a)) {
        if (e.kind != SctpTransport::Event::Kind::channelData) continue;
        if (e.data.size() == 2 && e.data[0] == t) {
          ++delivered[static_cast<size_t>(t)];
        } else {
          // A message of the wrong size counts as foreign too, not only one from another thread.
          ++foreign[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(delivered[static_cast<size_t>(t)], kMessages);
    EXPECT_EQ(foreign[static_cast<size_t>(t)], 0);
  }
}

}  // namespace
}  // namespace halvern::browser_webrtc::stack
