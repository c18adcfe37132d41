/*
 * Drives the relay hub purely in memory: the tests hand it encoded frames and times in
 * microseconds, so no socket or real clock is involved. The hub answers by queuing actions, and
 * HubFixture::collect() has to run before their effect can be checked; it sorts written frames
 * into an inbox per client and records closes. join() brings a client through challenge and proof
 * with a real Ed25519 signature. The hub's answer to that proof stays in the inbox, so tests call
 * take() to drop it before they look for later frames.
 */
#include "peer-link/relay/RelayHub.hpp"

#include <gtest/gtest.h>
#include <nettle/eddsa.h>

#include <map>

#include "peer-link/PeerLinkSecretKey.hpp"

namespace halvern::peer_link::relay {
namespace {

using Kind = RelayHub::Action::Kind;

// A hub with a counting "random" source and what each client was sent.
class HubFixture {
 public:
  explicit HubFixture(RelayHub::Config config = {})
      : hub_(config, [this](std::span<uint8_t> out) {
          // The counter runs on from one draw to the next: if the first draw takes four bytes it
          // gets 1, 2, 3, 4 and the second goes on with 5, 6, 7, 8. Runs are repeatable, yet
          // consecutive challenges differ.
          for (auto& b : out) {
            b = static_cast<uint8_t>(++counter_);
          }
        }) {}

  RelayHub& hub() { return hub_; }

  // Runs the hub's actions: writes are parsed per client, closes recorded.
  void collect() {
    for (auto& action : hub_.takeActions()) {
      if (action.kind == Kind::close) {
        // A recorded close is not removed again, so wasClosed() stays true for that id for the
        // rest of the test.
        closed_[action.client] = action.reason;
        continue;
      }
      // The reader is created at a client's first write and then kept, so that a frame whose bytes
      // are spread over several actions is still put together.
      auto& reader = readers_.try_emplace(action.client, 1 << 20).first->second;
      reader.push(action.bytes);
      // The result of next() has two levels: the outer one is false when the stream cannot be
      // parsed, the inner one is empty when more bytes are needed. The loop ends on either.
      for (auto next = reader.next(); next && *next; next = reader.next()) {
        inbox_[action.client].push_back(std::move(**next));
      }
    }
  }

  // Hands over the frames and leaves an empty inbox, so a frame is seen by one call only. An id
  // without an inbox gets an empty list.
  std::vector<RelayFrame> take(RelayHub::ClientId id) { return std::exchange(inbox_[id], {}); }
  bool wasClosed(RelayHub::ClientId id) const { return closed_.contains(id); }

  // Opens a client and answers its challenge with `key`'s proof (or a
  // corrupted one).
  RelayHub::ClientId join(const PeerLinkSecretKey& key, uint64_t now = 0, bool corrupt = false) {
    // The id comes back whether or not the proof was accepted; the caller finds out through take()
    // and wasClosed().
    const auto id = hub_.open(now);
    EXPECT_TRUE(id.has_value());
    collect();
    const auto frames = take(*id);
    EXPECT_EQ(frames.size(), 1u);
    const auto message = relayProofMessage(frames.at(0).payload);
    RelayFrame proof{RelayFrameType::proof, key.publicKey().bytes(), base::Bytes(kRelaySignatureSize)};
    // Nettle writes the signature into the buffer it is given, which is why the payload was sized
    // to kRelaySignatureSize beforehand.
    ed25519_sha512_sign(key.publicKey().bytes().data(), key.secretBytes().data(), message.size(), message.data(),
                        proof.payload.data());
    if (corrupt) {
      // The bit is flipped after signing, so the frame keeps its length and its claimed key, and
      // only the signature is wrong.
      proof.payload[10] ^= 0x40;
    }
    hub_.receive(*id, encodeRelayFrame(proof), now);
    collect();
    return *id;
  }

  // In a `send` frame the key field names the destination; the hub delivers a `receive` frame
  // whose key field names the sender.
  void sendFrom(RelayHub::ClientId id, const PeerLinkSecretKey& to, base::Bytes payload, uint64_t now = 0) {
    hub_.receive(id, encodeRelayFrame({RelayFrameType::send, to.publicKey().bytes(), std::move(payload)}), now);
    collect();
  }

 private:
  uint64_t counter_ = 0;
  RelayHub hub_;
  std::map<RelayHub::ClientId, RelayFrameReader> readers_;
  std::map<RelayHub::ClientId, std::vector<RelayFrame>> inbox_;
  std::map<RelayHub::ClientId, std::string> closed_;
};

TEST(RelayHubTest, ProofDecidesAdmission) {
  const auto alice = PeerLinkSecretKey::generate();
  HubFixture f;
  // A good proof is accepted.
  const auto good = f.join(alice);
  ASSERT_EQ(f.take(good).size(), 1u);
  EXPECT_FALSE(f.wasClosed(good));
  EXPECT_EQ(f.hub().keyOf(good), alice.publicKey().bytes());

  // A flipped signature bit is refused with a reason, and the key is not taken.
  const auto mallory = f.join(PeerLinkSecretKey::generate(), 0, true);
  const auto refused = f.take(mallory);
  // The refusal is written before the client is lost: the frame reaches the inbox and the close is
  // recorded by the same collect().
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].type, RelayFrameType::refused);
  EXPECT_TRUE(f.wasClosed(mallory));
  EXPECT_EQ(f.hub().stats().proofsRefused, 1u);

  // A proof for someone else's key with our signature fails too: the
  // signature must match the key it claims.
  const auto id = f.hub().open(0);
  ASSERT_TRUE(id);
  f.collect();
  const auto challenge = f.take(*id).at(0).payload;
  const auto message = relayProofMessage(challenge);
  const auto eve = PeerLinkSecretKey::generate();
  // The frame claims Alice's key, but the signature below is made with Eve's, over the right
  // challenge.
  RelayFrame proof{RelayFrameType::proof, alice.publicKey().bytes(), base::Bytes(kRelaySignatureSize)};
  ed25519_sha512_sign(eve.publicKey().bytes().data(), eve.secretBytes().data(), message.size(), message.data(),
                      proof.payload.data());
  f.hub().receive(*id, encodeRelayFrame(proof), 0);
  f.collect();
  EXPECT_TRUE(f.wasClosed(*id));
  // A valid proof for a connected key would replace the older connection, so this checks that a
  // failed one leaves Alice's client in place.
  EXPECT_EQ(f.hub().keyOf(good), alice.publicKey().bytes());
}

TEST(RelayHubTest, NothingIsForwardedBeforeTheProof) {
  const auto bob = PeerLinkSecretKey::generate();
  HubFixture f;
  const auto b = f.join(bob);
  f.take(b);
  const auto early = f.hub().open(0);
  ASSERT_TRUE(early);
  f.collect();
  // A `send` frame where the proof is due: the hub drops it and also closes the client that sent
  // it.
  f.sendFrom(*early, bob, {1, 2, 3});
  EXPECT_TRUE(f.take(b).empty());
  EXPECT_TRUE(f.wasClosed(*early));
  EXPECT_EQ(f.hub().stats().framesForwarded, 0u);
}

TEST(RelayHubTest, FramesReachTheRightKeyOnly) {
  const auto alice = PeerLinkSecretKey::generate();
  const auto bob = PeerLinkSecretKey::generate();
  const auto carol = PeerLinkSecretKey::generate();
  const auto absent = PeerLinkSecretKey::generate();
  HubFixture f;
  const auto a = f.join(alice);
  const auto b = f.join(bob);
  const auto c = f.join(carol);
  // Drops the answers to the three proofs, so that the counts below cover forwarded frames only.
  f.take(a), f.take(b), f.take(c);

  f.sendFrom(a, bob, {7, 7});
  const auto atBob = f.take(b);
  ASSERT_EQ(atBob.size(), 1u);
  EXPECT_EQ(atBob[0].type, RelayFrameType::receive);
  EXPECT_EQ(atBob[0].key, alice.publicKey().bytes());  // the proven sender
  EXPECT_EQ(atBob[0].payload, (base::Bytes{7, 7}));
  EXPECT_TRUE(f.take(c).empty());
  EXPECT_TRUE(f.take(a).empty());

  // To a key that is not connected: dropped and counted.
  f.sendFrom(a, absent, {1});
  EXPECT_EQ(f.hub().stats().framesDropped, 1u);
  EXPECT_TRUE(f.take(b).empty() && f.take(c).empty());
}

TEST(RelayHubTest, SendersHearPeerGone) {
  const auto alice = PeerLinkSecretKey::generate();
  const auto bob = PeerLinkSecretKey::generate();
  const auto carol = PeerLinkSecretKey::generate();
  HubFixture f;
  const auto a = f.join(alice);
  const auto b = f.join(bob);
  const auto c = f.join(carol);
  // This one frame is what entitles Alice to hear about Bob later; Carol sends nothing and serves
  // as the counter-check.
  f.sendFrom(a, bob, {1});
  f.take(a), f.take(b), f.take(c);

  f.hub().closed(b);
  f.collect();
  const auto atAlice = f.take(a);
  ASSERT_EQ(atAlice.size(), 1u);
  EXPECT_EQ(atAlice[0].type, RelayFrameType::peerGone);
  EXPECT_EQ(atAlice[0].key, bob.publicKey().bytes());
  // Carol never sent to Bob.
  EXPECT_TRUE(f.take(c).empty());
  EXPECT_FALSE(f.wasClosed(b));  // the caller closed it: no close action
}

TEST(RelayHubTest, ANewerConnectionReplacesTheOlder) {
  const auto alice = PeerLinkSecretKey::generate();
  const auto bob = PeerLinkSecretKey::generate();
  HubFixture f;
  const auto a = f.join(alice);
  const auto b1 = f.join(bob);
  f.sendFrom(a, bob, {1});
  const auto b2 = f.join(bob);
  // The hub closes the older connection by itself as soon as the second proof for the same key is
  // accepted.
  EXPECT_TRUE(f.wasClosed(b1));
  f.take(a), f.take(b2);
  f.sendFrom(a, bob, {2});
  ASSERT_EQ(f.take(b2).size(), 1u);
  // Bob is still connected, so Alice hears no "peer gone".
  EXPECT_TRUE(f.take(a).empty());
}

TEST(RelayHubTest, AClientThatStopsReadingIsCutOff) {
  RelayHub::Config config;
  // Eight payloads of 1200 bytes come to 9,600, and a ninth would make 10,800, so Bob's queue must
  // overflow by then at the latest. The hundred rounds further down only keep the loop from
  // running forever.
  config.maxQueuedBytes = 10'000;
  const auto alice = PeerLinkSecretKey::generate();
  const auto bob = PeerLinkSecretKey::generate();
  HubFixture f(config);
  const auto a = f.join(alice);
  const auto b = f.join(bob);
  f.hub().sent(a, 1'000'000);  // Alice's socket takes everything
  f.hub().sent(b, 1'000'000);
  // Bob reads nothing (no sent() for him) while Alice keeps sending.
  for (int i = 0; i < 100 && !f.wasClosed(b); ++i) {
    f.sendFrom(a, bob, base::Bytes(1200, 1));
    // Checked after every send, including the one that gets Bob cut off, so the bound may not be
    // passed even for a moment.
    EXPECT_LE(f.hub().stats().queuedBytes, config.maxQueuedBytes);
  }
  EXPECT_TRUE(f.wasClosed(b));
  EXPECT_EQ(f.hub().stats().clientsCutOff, 1u);
  EXPECT_LE(f.hub().stats().peakQueuedBytes, config.maxQueuedBytes);
  // The slow reader pays for the full queue, not the sender.
  EXPECT_FALSE(f.wasClosed(a));
}

TEST(RelayHubTest, PingsIdleClientsAndClosesSilentOnes) {
  RelayHub::Config config;
  config.keepAliveMicros = 1'000'000;
  config.idleTimeoutMicros = 3'000'000;
  config.proofTimeoutMicros = 2'000'000;
  const auto alice = PeerLinkSecretKey::generate();
  HubFixture f(config);
  const auto a = f.join(alice, 0);
  f.take(a);
  const auto silent = f.hub().open(0);  // never proves
  ASSERT_TRUE(silent);
  f.collect();

  // The earliest of the pending times counts: Alice's keep-alive at 1,000,000 comes before the
  // other client's proof deadline at 2,000,000 and Alice's idle limit at 3,000,000.
  EXPECT_EQ(f.hub().nextDeadline(), 1'000'000u);
  f.hub().handleTimeout(1'000'000);
  f.collect();
  const auto ping = f.take(a);
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].type, RelayFrameType::ping);

  // The unproven one goes at its proof deadline.
  f.hub().handleTimeout(2'000'000);
  f.collect();
  EXPECT_TRUE(f.wasClosed(*silent));
  EXPECT_FALSE(f.wasClosed(a));

  // A pong keeps Alice; then silence past the idle timeout closes her.
  f.hub().receive(a, encodeRelayFrame({RelayFrameType::pong, {}, ping[0].payload}), 2'500'000);
  // The pong at 2,500,000 restarts the idle time of 3,000,000, so Alice is due at 5,500,000: still
  // there 100,000 before, and closed at that very moment.
  f.hub().handleTimeout(5'400'000);
  f.collect();
  EXPECT_FALSE(f.wasClosed(a));
  f.hub().handleTimeout(5'500'000);
  f.collect();
  EXPECT_TRUE(f.wasClosed(a));
  // A missed proof deadline and an idle timeout go into the same counter, hence two.
  EXPECT_EQ(f.hub().stats().clientsTimedOut, 2u);
}

TEST(RelayHubTest, ClientsAndFramesAreBounded) {
  RelayHub::Config config;
  config.maxClients = 2;
  config.maxPayloadSize = 100;
  const auto alice = PeerLinkSecretKey::generate();
  const auto bob = PeerLinkSecretKey::generate();
  HubFixture f(config);
  const auto a = f.join(alice);
  const auto b = f.join(bob);
  // With both places taken, open() itself refuses, before a challenge is made.
  EXPECT_FALSE(f.hub().open(0).has_value());
  EXPECT_EQ(f.hub().stats().clientsRefused, 1u);

  f.sendFrom(a, bob, base::Bytes(100, 1));  // at the bound
  EXPECT_FALSE(f.wasClosed(a));
  f.sendFrom(a, bob, base::Bytes(101, 1));  // one over
  // The payload bound is inclusive: 100 bytes pass and 101 do not. An oversized frame costs the
  // sender its connection, while the client it was meant for is untouched.
  EXPECT_TRUE(f.wasClosed(a));
  EXPECT_EQ(f.hub().stats().badFrames, 1u);
  EXPECT_FALSE(f.wasClosed(b));
}

}  // namespace
}  // namespace halvern::peer_link::relay
