/*
 * Feeds hand-written SDP offers to an answering PeerConnection and checks its answers, refusals
 * and first outputs, with no socket and no remote peer. offerText builds a data channel offer
 * whose parts a test can swap or leave out, and Answerer parses it and hands it to acceptOffer.
 * Time is a plain number: offers are accepted at 1'000'000 microseconds, and later times are
 * compared with that. A peer remembers what it has negotiated, so table tests build a fresh
 * Answerer for each row, while the renegotiation test sends several offers to one peer on purpose.
 */
#include "browser-webrtc/src/stack/PeerConnection.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvern::browser_webrtc::stack {
namespace {

// Passing an empty string for a part drops its lines from the offer. `extra` goes last, so it may
// add attributes to the data channel section or, when it starts with an m= line, open a second
// section.
std::string offerText(const std::string& extra, const std::string& setup = "a=setup:actpass\r\n",
                      const std::string& ice = "a=ice-ufrag:Wq8d\r\na=ice-pwd:gKgm9n0HL2dPzGsKM1kfQbWu\r\n",
                      const std::string& fingerprint =
                          "a=fingerprint:sha-256 6B:8B:5D:EA:59:04:20:23:29:C8:87:1C:CC:87:32:BE:DD:8C:66:A5:8E:50:55:"
                          "EA:8C:D3:B6:5C:09:5E:D6:BC\r\n") {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n" +
         ice + fingerprint + setup + "a=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n" + extra;
}

// One answering peer with a host candidate on 127.0.0.1:4000.
struct Answerer {
  Answerer() {
    auto certificate = Certificate::generate();
    PeerConnection::Config config{*certificate, 1'000'000, 131'072, 262'144, {}, {}, {}, {}};
    peer_ = std::move(*PeerConnection::make(std::move(config)));
    // Added before any offer is accepted, so that the answer can already list it.
    peer_->addLocalCandidate(*Candidate::host(*base::parseSocketAddress("127.0.0.1:4000")));
  }
  // An offer that does not parse fails the test here, while a refusal by acceptOffer is returned
  // to the caller. EXPECT is used because the ASSERT macros cannot return from a function that has
  // a result.
  std::expected<SessionDescription, StackError> accept(const std::string& text) {
    auto offer = SessionDescription::parse(text);
    EXPECT_TRUE(offer) << offer.error().message;
    return peer_->acceptOffer(*offer, 1'000'000);
  }
  std::unique_ptr<PeerConnection> peer_;
};

// GoogleTest builds a new fixture object for each test, so each one starts with a peer that has
// negotiated nothing.
class PeerConnectionTest : public ::testing::Test, protected Answerer {};

TEST_F(PeerConnectionTest, AnswerCarriesWhatBrowsersRequire) {
  struct Case {
    const char* setup;
    const char* answered;
  };
  // With actpass the choice is ours and we take passive, so the browser starts the DTLS handshake.
  // A fixed role in the offer leaves only the opposite one.
  const Case cases[] = {
      {"a=setup:actpass\r\n", "passive"},
      {"a=setup:active\r\n", "passive"},
      {"a=setup:passive\r\n", "active"},
      {"", "passive"},  // no setup: the offerer is active
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    // On a shared peer the second row would count as a renegotiation, and the passive row would be
    // refused as a swap of DTLS roles.
    Answerer fresh;
    const auto answer = fresh.accept(offerText("", c.setup));
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_EQ(answer->media.size(), 1u);
    const auto& m = answer->media[0];
    EXPECT_EQ(m.attributes.setup, c.answered);
    EXPECT_EQ(m.mid, "0");
    EXPECT_EQ(m.sctpPort, 5000);
    EXPECT_EQ(m.maxMessageSize, 262144u);
    // Browsers refuse ufrags under 4 and passwords under 22 characters.
    EXPECT_GE(m.attributes.iceUfrag->size(), 4u);
    EXPECT_GE(m.attributes.icePwd->size(), 22u);
    ASSERT_TRUE(m.attributes.fingerprint);
    EXPECT_EQ(m.attributes.fingerprint->algorithm, "sha-256");
    // The answer must carry our own certificate's fingerprint, not repeat the one from the offer.
    EXPECT_EQ(*m.attributes.fingerprint, fresh.peer_->localFingerprint());
    ASSERT_EQ(m.candidates.size(), 1u);
    EXPECT_EQ(m.candidates[0].udpAddress(), base::parseSocketAddress("127.0.0.1:4000"));
    EXPECT_TRUE(m.endOfCandidates);
    ASSERT_EQ(answer->bundleGroups.size(), 1u);
    // The text parses back.
    EXPECT_TRUE(SessionDescription::parse(answer->toString()));
  }
}

TEST_F(PeerConnectionTest, RefusesOffersItCannotAnswer) {
  const std::string noData =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\n";
  struct Case {
    const char* name;
    std::string offer;
  };
  // Each row is valid SDP, so the refusal has to come from acceptOffer and not from the parser.
  // The short credentials have 3 characters where 4 are required and 5 where 22 are.
  const Case cases[] = {
      {"no data channel", noData},
      {"no credentials", offerText("", "a=setup:actpass\r\n", "")},
      {"short ufrag", offerText("", "a=setup:actpass\r\n", "a=ice-ufrag:abc\r\na=ice-pwd:gKgm9n0HL2dPzGsKM1kfQbWu\r\n")},
      {"short password", offerText("", "a=setup:actpass\r\n", "a=ice-ufrag:abcd\r\na=ice-pwd:short\r\n")},
      {"no fingerprint", offerText("", "a=setup:actpass\r\n", "a=ice-ufrag:Wq8d\r\na=ice-pwd:gKgm9n0HL2dPzGsKM1kfQbWu\r\n", "")},
      {"unknown hash", offerText("", "a=setup:actpass\r\n", "a=ice-ufrag:Wq8d\r\na=ice-pwd:gKgm9n0HL2dPzGsKM1kfQbWu\r\n",
                                 "a=fingerprint:md2 00:11\r\n")},
      {"unknown setup", offerText("", "a=setup:holdconn\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer fresh;
    const auto answer = fresh.accept(c.offer);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, StackError::Kind::negotiation);
    EXPECT_FALSE(answer.error().message.empty());
  }
}

TEST_F(PeerConnectionTest, OtherSectionsAreRejectedInTheAnswer) {
  const auto answer = accept(offerText("m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\n"));
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(answer->media.size(), 2u);
  // An SDP answer keeps one section for each offered section, in the same order, and port 0 marks
  // a refused one. Dropping the section instead would break the match with the offer.
  EXPECT_EQ(answer->media[1].port, 0);
  EXPECT_EQ(answer->media[1].mid, "1");
  EXPECT_EQ(answer->bundleGroups[0], std::vector<std::string>{"0"});
}

TEST_F(PeerConnectionTest, RenegotiationRestartsIceButKeepsDtls) {
  const auto first = accept(offerText(""));
  ASSERT_TRUE(first);
  // Changed credentials are how an offer asks for an ICE restart. These have 4 and 24 characters,
  // so they pass the length checks and only their novelty matters.
  const std::string newIce = "a=ice-ufrag:Zz9y\r\na=ice-pwd:aNewPasswordOfTwentyFour\r\n";
  const auto second = accept(offerText("", "a=setup:actpass\r\n", newIce));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(second->media[0].attributes.iceUfrag, first->media[0].attributes.iceUfrag);
  EXPECT_EQ(second->media[0].attributes.setup, first->media[0].attributes.setup);
  // In the o= line the id names the session and the version must grow with each new description,
  // so a restart may change only the latter.
  EXPECT_GT(second->sessionVersion, first->sessionVersion);
  EXPECT_EQ(second->sessionId, first->sessionId);
  // Another certificate or swapped DTLS roles cannot be renegotiated.
  const auto otherCert = accept(offerText("", "a=setup:actpass\r\n", newIce, "a=fingerprint:sha-256 00:11\r\n"));
  ASSERT_FALSE(otherCert);
  // The first answer took passive. An offer of passive would force us to be active, which the DTLS
  // connection already in place cannot follow.
  const auto swapped = accept(offerText("", "a=setup:passive\r\n", newIce));
  ASSERT_FALSE(swapped);
}

TEST_F(PeerConnectionTest, ChannelsAndOutputBeforeConnecting) {
  ASSERT_TRUE(accept(offerText("")));
  EXPECT_FALSE(peer_->hasChannel(0));
  EXPECT_FALSE(peer_->bufferedAmount(0));
  const std::vector<uint8_t> message{1, 2, 3};
  const auto written = peer_->write(0, message);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, StackError::Kind::channel);
  // Nothing to send yet; the deadline is the next check or statistics.
  const auto out = peer_->pollOutput();
  // This takes the first output whatever its kind, and the loop then polls on until a deadline
  // appears. If the first one was the deadline, polling again must report it again.
  ASSERT_TRUE(out);
  bool sawDeadline = false;
  for (auto o = peer_->pollOutput(); o; o = peer_->pollOutput()) {
    if (std::holds_alternative<PeerConnection::Deadline>(*o)) {
      sawDeadline = true;
      // The offer was accepted at 1'000'000, so the next timer is due within one second.
      EXPECT_LE(std::get<PeerConnection::Deadline>(*o).atMicros, 2'000'000u);
      break;
    }
  }
  EXPECT_TRUE(sawDeadline);
  // A datagram of no known kind is not accepted; after disconnect nothing is.
  const std::vector<uint8_t> rtp{0x80, 0, 0, 0};
  // The first byte tells protocols on one port apart: STUN starts with 0 to 3 and DTLS with 20 to
  // 63, while 0x80 is 128. The local address is our real candidate.
  EXPECT_FALSE(peer_->accepts(*base::parseSocketAddress("127.0.0.1:5000"), *base::parseSocketAddress("127.0.0.1:4000"), rtp));
  peer_->disconnect();
  EXPECT_FALSE(peer_->isAlive());
  EXPECT_FALSE(peer_->handleTimeout(2'000'000));
}

}  // namespace
}  // namespace halvern::browser_webrtc::stack
