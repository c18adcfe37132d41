/*
 * Checks the reading and writing of session descriptions, fingerprints and ICE candidates, and the
 * making of our own candidates. Most tests are tables of input texts with the expected verdict,
 * and a refusal is a returned value, not an exception. Accepted text may be normalised, so the
 * round-trip checks compare the first written form with the second and not with the input. The
 * Chromium offer serves both the field-by-field test and the final round trip.
 */
#include "browser-webrtc/src/stack/SessionDescription.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvern::browser_webrtc::stack {
namespace {

// An offer as Chromium writes it for data channels only.
constexpr const char* kChromiumOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=candidate:1467250027 1 udp 2122260223 127.0.0.1 46243 typ host generation 0 network-cost 999\r\n"
    "a=candidate:3572839931 1 udp 2122262783 4d4a2b9c-24b1-4f1e-bc0c-6b2bcb16ae3c.local 50417 typ host "
    "generation 0 network-id 2\r\n"
    "a=candidate:1 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0\r\n"
    "a=ice-ufrag:Wq8d\r\n"
    "a=ice-pwd:gKgm9n0HL2dPzGsKM1kfQbWu\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "6B:8B:5D:EA:59:04:20:23:29:C8:87:1C:CC:87:32:BE:DD:8C:66:A5:8E:50:55:EA:8C:D3:B6:5C:09:5E:D6:BC\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

TEST(SessionDescriptionTest, ReadsChromiumOffer) {
  const auto sd = SessionDescription::parse(kChromiumOffer);
  ASSERT_TRUE(sd) << sd.error().message;
  // The id is far beyond 32 bits, so it has to be kept as a 64-bit number.
  EXPECT_EQ(sd->sessionId, 4611731400430051336u);
  ASSERT_EQ(sd->bundleGroups.size(), 1u);
  EXPECT_EQ(sd->bundleGroups[0], std::vector<std::string>{"0"});
  ASSERT_EQ(sd->media.size(), 1u);
  const auto& m = sd->media[0];
  EXPECT_TRUE(m.isDataChannel());
  EXPECT_EQ(m.mid, "0");
  EXPECT_EQ(m.sctpPort, 5000);
  EXPECT_EQ(m.maxMessageSize, 262144u);
  // The effective getters settle whether a value comes from the media section or the session. Here
  // the values stand after the m= line, and the next test puts them before it.
  EXPECT_EQ(sd->effectiveIceUfrag(), "Wq8d");
  EXPECT_EQ(sd->effectiveIcePwd(), "gKgm9n0HL2dPzGsKM1kfQbWu");
  EXPECT_EQ(sd->effectiveSetup(), "actpass");
  ASSERT_EQ(sd->fingerprints().size(), 1u);
  EXPECT_EQ(sd->fingerprints()[0].algorithm, "sha-256");
  EXPECT_EQ(sd->fingerprints()[0].digest.size(), 32u);
  ASSERT_EQ(m.candidates.size(), 3u);
  // Only the first is a usable UDP address; the mDNS name and TCP parse.
  EXPECT_EQ(m.candidates[0].udpAddress(), base::parseSocketAddress("127.0.0.1:46243"));
  // A .local name is no address until someone resolves it, and the third candidate has a proper IP
  // address but is TCP. Both stay in the list, so callers must check udpAddress() before using a
  // candidate.
  EXPECT_FALSE(m.candidates[1].udpAddress());
  EXPECT_FALSE(m.candidates[2].udpAddress());
  EXPECT_EQ(m.candidates[2].tcpType, "active");
}

TEST(SessionDescriptionTest, LevelsAndLineEnds) {
  // Session-level credentials and fingerprint apply when the media section
  // has none; LF-only line ends parse.
  const std::string text =
      "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\n"
      "a=ice-ufrag:sess\na=ice-pwd:sessionpasswordsession\na=setup:passive\n"
      "a=fingerprint:SHA-256 AA:BB\n"
      "a=halvern-resume:abc\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\na=mid:data\n";
  const auto sd = SessionDescription::parse(text);
  ASSERT_TRUE(sd) << sd.error().message;
  EXPECT_EQ(sd->effectiveIceUfrag(), "sess");
  EXPECT_EQ(sd->effectiveIcePwd(), "sessionpasswordsession");
  EXPECT_EQ(sd->effectiveSetup(), "passive");
  // An attribute that SDP does not define is kept and can be looked up by name.
  EXPECT_EQ(sd->sessionAttribute("halvern-resume"), "abc");
  ASSERT_EQ(sd->fingerprints().size(), 1u);
  // The text says SHA-256, but the name is stored in lower case, so later comparisons need not
  // care about case.
  EXPECT_EQ(sd->fingerprints()[0].algorithm, "sha-256");
  // Two bytes are far too few for SHA-256, yet they parse: the reader checks the form of the
  // digest, not its length against the algorithm.
  EXPECT_EQ(sd->fingerprints()[0].digest, (std::vector<uint8_t>{0xAA, 0xBB}));
  // A missing size stays empty instead of turning into a default, so the caller can tell the two
  // apart.
  EXPECT_FALSE(sd->media[0].maxMessageSize);
}

TEST(SessionDescriptionTest, RefusesMalformedText) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each row that has a valid version line goes wrong after it. The port 70000 is above the 16-bit
  // maximum of 65535, and the last text holds 307'200 characters after the version line.
  const Case cases[] = {
      {"empty", ""},
      {"no version", "o=- 1 1 IN IP4 0.0.0.0\r\n"},
      {"wrong version", "v=1\r\n"},
      {"not a line", "v=0\r\nhello\r\n"},
      {"unknown line type", "v=0\r\nq=1\r\n"},
      {"short m line", "v=0\r\nm=application 9\r\n"},
      {"bad media port", "v=0\r\nm=application 70000 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
      {"bad sctp-port", "v=0\r\nm=application 9 UDP/DTLS/SCTP x\r\na=sctp-port:x\r\n"},
      {"bad max-message-size", "v=0\r\nm=application 9 UDP/DTLS/SCTP x\r\na=max-message-size:-1\r\n"},
      {"bad candidate", "v=0\r\nm=application 9 UDP/DTLS/SCTP x\r\na=candidate:1 1 udp\r\n"},
      {"too long", "v=0\r\n" + std::string(300 * 1024, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sd = SessionDescription::parse(c.text);
    ASSERT_FALSE(sd);
    EXPECT_FALSE(sd.error().message.empty());
  }
}

TEST(SessionDescriptionTest, FingerprintText) {
  struct Case {
    const char* text;
    bool ok;
    size_t digestBytes;
  };
  // A digest is one or more pairs of hex digits joined by colons. So a single digit, a missing
  // colon, a non-hex letter and a trailing colon all fail, as does an empty algorithm name. Three
  // bytes pass for SHA-1 because the length is not compared with the hash.
  const Case cases[] = {
      {"sha-256 00:FF", true, 2},
      {"SHA-1 0a:0B:0c", true, 3},
      {"sha-256", false, 0},
      {"sha-256 0:FF", false, 0},
      {"sha-256 00FF", false, 0},
      {"sha-256 00:FG", false, 0},
      {"sha-256 00:", false, 0},
      {" 00:FF", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto f = Fingerprint::parse(c.text);
    ASSERT_EQ(f.has_value(), c.ok);
    if (f) {
      EXPECT_EQ(f->digest.size(), c.digestBytes);
    }
  }
  const auto a = Fingerprint::parse("SHA-256 AB:CD");
  const auto b = Fingerprint::parse("sha-256 ab:cd");
  ASSERT_TRUE(a && b);
  // Matching ignores the case of the original texts. Writing uses one fixed form, with the
  // algorithm in lower case and the digest in upper case.
  EXPECT_TRUE(a->matches(*b));
  EXPECT_EQ(a->toString(), "sha-256 AB:CD");
}

TEST(SessionDescriptionTest, CandidateText) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Leading spaces and even a repeated "a=" are tolerated, and the transport name may be in
  // capitals. Component 0, priority 0 and port 65536 each lie just outside their range. Extensions
  // come as name and value pairs, so a lone "generation" at the end is refused, and "$" is not
  // allowed in a foundation.
  const Case cases[] = {
      {"candidate:1 1 udp 2122260223 192.0.2.1 5000 typ host generation 0", true},
      {"  a=candidate:1 1 UDP 1 192.0.2.1 5000 typ srflx raddr 10.0.0.1 rport 6000", true},
      {"a=a=candidate:x 1 udp 5 ::1 9 typ relay", true},
      {"candidate:1 1 udp 1 192.0.2.1 5000 typ", false},
      {"candidate:1 1 udp 1 192.0.2.1 5000 type host", false},
      {"candidate:1 1 udp 1 192.0.2.1 5000 typ weird", false},
      {"candidate:1 0 udp 1 192.0.2.1 5000 typ host", false},
      {"candidate:1 1 udp 0 192.0.2.1 5000 typ host", false},
      {"candidate:1 1 udp 1 192.0.2.1 65536 typ host", false},
      {"candidate:1 1 udp 1 192.0.2.1 5000 typ host generation", false},
      {"candidate:1 1 udp 1 192.0.2.1 5000 typ srflx rport x", false},
      {"candidate:f$ 1 udp 1 192.0.2.1 5000 typ host", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Candidate::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok);
    if (parsed) {
      // What we write parses back to the same candidate.
      const auto again = Candidate::parse(parsed->toString());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->toString(), parsed->toString());
    }
  }
}

TEST(SessionDescriptionTest, OwnCandidatesRefuseUnusableAddresses) {
  struct Case {
    const char* address;
    bool ok;
  };
  // Refused are the unspecified, link-local, broadcast and multicast addresses and port 0, none of
  // which a remote peer could be told to send to. Loopback is accepted, which tests on one machine
  // depend on.
  const Case cases[] = {
      {"192.0.2.1:5000", true},        {"127.0.0.1:5000", true},      {"[2001:db8::1]:5000", true},
      {"0.0.0.0:5000", false},         {"169.254.3.4:5000", false},   {"255.255.255.255:5000", false},
      {"224.0.0.251:5353", false},     {"[::]:5000", false},          {"[ff02::fb]:5353", false},
      {"192.0.2.1:0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto a = base::parseSocketAddress(c.address);
    // Every row is a well-formed socket address, so a refusal can only come from Candidate::host.
    ASSERT_TRUE(a);
    const auto host = Candidate::host(*a);
    EXPECT_EQ(host.has_value(), c.ok);
    if (host) {
      EXPECT_EQ(host->udpAddress(), *a);
      EXPECT_EQ(host->base, *a);
    }
  }
  const auto v4 = *base::parseSocketAddress("192.0.2.1:5000");
  const auto v6 = *base::parseSocketAddress("[2001:db8::1]:5000");
  // This variable shares its name with the namespace. That compiles because a name before :: is
  // looked up only among namespaces, types and templates.
  const auto base = *base::parseSocketAddress("10.0.0.2:4000");
  // The public address and the base must be of the same family, and here an IPv6 address meets an
  // IPv4 base.
  EXPECT_FALSE(Candidate::serverReflexive(v6, base));
  const auto srflx = Candidate::serverReflexive(v4, base);
  ASSERT_TRUE(srflx);
  EXPECT_EQ(srflx->base, base);
  EXPECT_EQ(srflx->relatedAddress, "10.0.0.2");
  const auto relay = Candidate::relayed(v4, base);
  ASSERT_TRUE(relay);
  // Relayed datagrams leave from the relayed address itself.
  EXPECT_EQ(relay->base, v4);
  // The priorities put direct paths first: host, then server reflexive, then relayed, which sends
  // all traffic through another server.
  EXPECT_LT(relay->priority, srflx->priority);
  EXPECT_LT(srflx->priority, Candidate::host(base)->priority);
}

TEST(SessionDescriptionTest, WrittenTextParsesBack) {
  auto sd = SessionDescription::parse(kChromiumOffer);
  ASSERT_TRUE(sd);
  const auto again = SessionDescription::parse(sd->toString());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->toString(), sd->toString());
  // The mDNS and TCP candidates must survive writing as well, although we cannot use them as UDP
  // addresses.
  EXPECT_EQ(again->media[0].candidates.size(), 3u);
}

}  // namespace
}  // namespace halvern::browser_webrtc::stack
