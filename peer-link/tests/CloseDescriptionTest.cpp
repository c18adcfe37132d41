/*
 * Checks how the end of a connection is turned into text and an error kind. Two tables drive it:
 * one gives a close record for each origin and expects a message and a kind, the other gives raw
 * reason bytes and expects printable text. The messages are compared whole, so a change of wording
 * shows up here.
 */
#include "peer-link/detail/CloseDescription.hpp"

#include <gtest/gtest.h>

namespace halvern::peer_link::detail {
namespace {

TEST(CloseDescriptionTest, DescribesEveryWayAConnectionEnds) {
  using Origin = CloseInfo::Origin;
  struct Case {
    const char* name;
    CloseInfo info;
    const char* text;
    PeerLinkError::Kind kind;
  };
  // Application codes print in decimal, transport codes in hex. TLS alerts are carried as 0x100
  // plus the alert number, so 0x12a is 0x100 + 0x2a, alert 42. A transport reason follows after a
  // colon, and without one the colon is left out. A local error's own text is used unchanged.
  const Case cases[] = {
      {"peer moving", makeClose(Origin::peerApplication, 0, {'m', 'o', 'v', 'i', 'n', 'g'}),
       "closed by peer: moving (code 0)", PeerLinkError::Kind::connection},
      {"peer with a code", makeClose(Origin::peerApplication, 42, {'x'}), "closed by peer: x (code 42)",
       PeerLinkError::Kind::connection},
      {"peer refused", makeClose(Origin::peerTransport, 2), "aborted by peer: CONNECTION_REFUSED (code 0x2)",
       PeerLinkError::Kind::connection},
      {"peer TLS alert", makeClose(Origin::peerTransport, 0x12a),
       "aborted by peer: TLS alert 42 (code 0x12a)", PeerLinkError::Kind::connection},
      {"peer transport error with reason", makeClose(Origin::peerTransport, 0xa, {'b', 'a', 'd'}),
       "aborted by peer: PROTOCOL_VIOLATION (code 0xa): bad", PeerLinkError::Kind::connection},
      {"unknown transport code", makeClose(Origin::peerTransport, 0x99),
       "aborted by peer: transport error 0x99 (code 0x99)", PeerLinkError::Kind::connection},
      {"reset", makeClose(Origin::statelessReset), "reset by peer", PeerLinkError::Kind::connection},
      {"idle", makeClose(Origin::idleTimeout), "timed out", PeerLinkError::Kind::connection},
      {"handshake", makeClose(Origin::handshakeTimeout), "handshake timed out",
       PeerLinkError::Kind::connection},
      {"local", makeClose(Origin::localApplication, 0, {'e', 'r', 'r', 'o', 'r'}),
       "closed locally: error (code 0)", PeerLinkError::Kind::closed},
      {"local failure", makeClose(Origin::localError, 0, {}, "handshake failed: x"), "handshake failed: x",
       PeerLinkError::Kind::connection},
      {"endpoint", makeClose(Origin::endpointClosed), "endpoint closed", PeerLinkError::Kind::closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describeClose(c.info), c.text);
    // The kind depends on the origin alone: a close by this application or its endpoint is
    // `closed`, the other origins listed are `connection`.
    EXPECT_EQ(closeErrorKind(c.info.origin), c.kind);
  }
}

TEST(CloseDescriptionTest, ReasonBytesBecomeSafeText) {
  struct Case {
    const char* name;
    base::Bytes reason;
    const char* text;
  };
  // Valid UTF-8 stays as it is except for control bytes, which become \x and two hex digits. In
  // invalid text the bad bytes are escaped as well, and so is a backslash, so that a literal one
  // can't be mistaken for an escape. 0xc3 alone is invalid because it starts a two-byte character.
  const Case cases[] = {
      {"ascii", {'o', 'k'}, "ok"},
      {"utf-8", {0xc3, 0xa9}, "\xc3\xa9"},
      {"invalid utf-8", {'a', 0xff}, "a\\xff"},
      {"control byte in invalid text", {0x01, 0xc3}, "\\x01\\xc3"},
      {"backslash in invalid text", {'\\', 0xff}, "\\x5c\\xff"},
      // A newline or escape in otherwise valid text must not reach a log as is.
      {"newline in utf-8", {'a', '\n', 'b'}, "a\\x0ab"},
      {"escape in utf-8", {0x1b, '[', '2', 'J'}, "\\x1b[2J"},
      {"delete in utf-8", {'x', 0x7f}, "x\\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reasonText(c.reason), c.text);
  }
}

}  // namespace
}  // namespace halvern::peer_link::detail
