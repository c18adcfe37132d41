/*
 * Checks which ticket texts Ticket::decode accepts, how it reports those it refuses, and what a
 * decoded ticket says about role, peer kind and origin. The constants hold fragments of JSON
 * members, ticket() splices them behind a fixed head, and decode() hands the resulting text over
 * as bytes. A table pairs most of the texts with an expected error, a second test feeds in texts
 * whose form alone rules them out, and the last reads the derived values. The tests share nothing
 * but the constants.
 */
#include "HalvernHost/server/Ticket.hpp"

#include <gtest/gtest.h>

namespace halvern::halvern_host::server {
namespace {

// Sixty-four hexadecimal digits, the text form of 32 bytes.
const std::string kClient = "\"clientKey\":\"" + std::string(64, 'a') + "\"";
// The digest is cut to one pair, and tickets with it still decode: the decoder does not insist on
// a full SHA-256 value here.
const std::string kBrowser = "\"fingerprint\":\"sha-256 ab\"";
// Both members stand in one constant because a ticket with only one of them is refused. The kid is
// 16 hexadecimal digits in lower case; the same digits in upper case are malformed.
const std::string kV3 = "\"kid\":\"0123456789abcdef\",\"sid\":\"s\"";
// The three members a guest ticket needs together. The grant is 32 lower-case hexadecimal digits,
// and "control" is the permission that DerivedValues expects to allow input.
const std::string kGuest = "\"role\":\"guest\",\"permission\":\"control\",\"grant\":\"" + std::string(32, 'b') + "\"";

// The comma is written only when something follows, so ticket("") gives
// {"account":"a","mac":"m","exp":5}, which is well-formed JSON without a peer proof. A key of the
// fixed head that is passed in again appears twice in the text.
std::string ticket(const std::string& more) {
  return "{\"account\":\"a\",\"mac\":\"m\",\"exp\":5" + (more.empty() ? "" : "," + more) + "}";
}

base::JsonResult<Ticket> decode(const std::string& text) { return Ticket::decode(base::asBytes(text)); }

TEST(TicketTest, StrictDecodingRulesAndTheirTexts) {
  struct Case {
    const char* name;
    std::string text;
    const char* failure;  // the rule's text; "" for the reader's own error; nullptr: decodes
  };
  const std::vector<Case> cases = {
      {"older owner app ticket", ticket(kClient), nullptr},
      {"version 3 browser ticket", ticket(kBrowser + "," + kV3), nullptr},
      {"explicit nulls are absent", ticket(kClient + ",\"role\":null,\"kid\":null,\"sid\":null"), nullptr},
      {"unknown member", ticket(kClient + ",\"iat\":1"), "unknown ticket field"},
      {"missing account", "{\"mac\":\"m\",\"exp\":5," + kClient + "}", ""},
      {"exp as a string", "{\"account\":\"a\",\"mac\":\"m\",\"exp\":\"5\"," + kClient + "}", ""},
      {"exp with a fraction", "{\"account\":\"a\",\"mac\":\"m\",\"exp\":5.5," + kClient + "}", ""},
      {"permission not a known text", ticket(kClient + ",\"role\":\"guest\",\"permission\":\"admin\""), ""},
      {"both peer proofs", ticket(kClient + "," + kBrowser), "a ticket names exactly one peer proof"},
      {"no peer proof", ticket(""), "a ticket names exactly one peer proof"},
      {"sid without kid", ticket(kClient + ",\"sid\":\"s\""), "kid and sid come together"},
      {"kid without sid", ticket(kClient + ",\"kid\":\"0123456789abcdef\""), "kid and sid come together"},
      {"upper-case kid", ticket(kClient + ",\"kid\":\"0123456789ABCDEF\",\"sid\":\"s\""), "a malformed kid or sid"},
      {"empty sid", ticket(kClient + ",\"kid\":\"0123456789abcdef\",\"sid\":\"\""), "a malformed kid or sid"},
      {"sid of 65 bytes", ticket(kClient + ",\"kid\":\"0123456789abcdef\",\"sid\":\"" + std::string(65, 's') + "\""),
       "a malformed kid or sid"},
      // maxSession lies in 1 through 86,400 and needs a version 3 ticket.
      {"maxSession 0", ticket(kClient + "," + kV3 + ",\"maxSession\":0"), "maxSession out of range"},
      {"maxSession 1", ticket(kClient + "," + kV3 + ",\"maxSession\":1"), nullptr},
      {"maxSession 86,400", ticket(kClient + "," + kV3 + ",\"maxSession\":86400"), nullptr},
      {"maxSession 86,401", ticket(kClient + "," + kV3 + ",\"maxSession\":86401"), "maxSession out of range"},
      {"maxSession in an older ticket", ticket(kClient + ",\"maxSession\":60"),
       "maxSession comes only in a version 3 ticket"},
      {"guest ticket", ticket(kClient + "," + kGuest), nullptr},
      {"role other than guest", ticket(kClient + ",\"role\":\"owner\",\"permission\":\"view\",\"grant\":\"" +
                                       std::string(32, 'b') + "\""),
       "a guest ticket names its permission and grant"},
      {"guest without grant", ticket(kClient + ",\"role\":\"guest\",\"permission\":\"view\""),
       "a guest ticket names its permission and grant"},
      {"guest with an upper-case grant", ticket(kClient + ",\"role\":\"guest\",\"permission\":\"view\",\"grant\":\"" +
                                                std::string(32, 'B') + "\""),
       "a guest ticket names its permission and grant"},
      {"probe on an owner's v3 browser ticket", ticket(kBrowser + "," + kV3 + ",\"probe\":true"), nullptr},
      {"probe false", ticket(kBrowser + "," + kV3 + ",\"probe\":false"),
       "probe is true, on an owner's version 3 browser ticket"},
      {"probe on an app ticket", ticket(kClient + "," + kV3 + ",\"probe\":true"),
       "probe is true, on an owner's version 3 browser ticket"},
      {"probe without kid", ticket(kBrowser + ",\"probe\":true"),
       "probe is true, on an owner's version 3 browser ticket"},
      {"probe on a guest ticket", ticket(kBrowser + "," + kV3 + "," + kGuest + ",\"probe\":true"),
       "probe is true, on an owner's version 3 browser ticket"},
      {"permission on an owner's ticket", ticket(kClient + ",\"permission\":\"view\""),
       "permission and grant belong to guest tickets"},
      {"grant on an owner's ticket", ticket(kClient + ",\"grant\":\"" + std::string(32, 'b') + "\""),
       "permission and grant belong to guest tickets"},
      // Only an absent scope is a session; "preview" needs kid and no role.
      {"preview", ticket(kClient + "," + kV3 + ",\"scope\":\"preview\""), nullptr},
      {"scope null", ticket(kClient + "," + kV3 + ",\"scope\":null"), "a scope the Mac does not accept"},
      {"scope session", ticket(kClient + "," + kV3 + ",\"scope\":\"session\""), "a scope the Mac does not accept"},
      {"scope a number", ticket(kClient + "," + kV3 + ",\"scope\":1"), "a scope the Mac does not accept"},
      {"preview on a guest ticket", ticket(kClient + "," + kV3 + "," + kGuest + ",\"scope\":\"preview\""),
       "a scope the Mac does not accept"},
      {"preview without kid", ticket(kClient + ",\"scope\":\"preview\""), "a scope the Mac does not accept"},
  };
  // The rows are independent of each other; the trace adds the row's name to a failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = decode(c.text);
    // A null pointer and an empty string mean different things here, so the pointer has to be
    // tested before *c.failure reads its first character.
    if (!c.failure) {
      EXPECT_TRUE(t) << t.error().describe();
      continue;
    }
    // Reading error() is only valid when decoding failed, so a text that wrongly decodes ends the
    // whole test here.
    ASSERT_FALSE(t);
    if (*c.failure) {
      // A broken ticket rule is reported with its exact text and an empty key, since such a rule
      // can concern several members at once, as with kid and sid.
      EXPECT_EQ(t.error().kind, base::JsonError::Kind::dataCorrupted);
      EXPECT_EQ(t.error().description, c.failure);
      EXPECT_TRUE(t.error().key.empty());
    } else {
      // The reader's wording is left open. The row only requires that the text got past the JSON
      // syntax and failed on its content: 5.5 is a good JSON number but no valid exp.
      EXPECT_NE(t.error().kind, base::JsonError::Kind::syntax);
    }
  }
}

// Bytes the JSON reader alone would take are refused before it sees them.
TEST(TicketTest, OnlyFlatObjectsWithoutRepeatedKeys) {
  for (const std::string& text : {
           ticket(kClient + ",\"mac\":\"other\""),    // a key twice
           ticket(kClient + ",\"m\\u0061c\":\"x\""),  // the same key, escaped
           ticket(kClient + ",\"account\":[1]"),      // nested
           ticket(kClient) + " x",                     // trailing text
           ticket(kClient + ",\"account\":\"\xc3\""),  // not UTF-8
           ticket(kClient + ",\"account\":\"\\ud800\""),  // a lone surrogate
       }) {
    // These rows have no names, so the text itself identifies the one that failed.
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode(text));
  }
  // Escapes decode as the reader decodes them.
  auto t = decode(ticket(kClient + ",\"\\u0072ole\":\"guest\",\"permission\":\"view\",\"grant\":\"" +
                         std::string(32, 'b') + "\""));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->role, "guest");
}

TEST(TicketTest, DerivedValues) {
  // With no role member the ticket is an owner's, and the fingerprint in place of a clientKey
  // makes its kind browser.
  auto owner = decode(ticket(kBrowser + "," + kV3));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->sessionRole(), SessionRole::owner());
  EXPECT_EQ(owner->kind(), SessionKind::browser);
  // The origin pairs the account with the sid, here "a" and "s".
  EXPECT_EQ(owner->origin(), (TicketOrigin{"a", "s"}));
  EXPECT_EQ(owner->scope, viewer_protocol::TicketScope::session);

  // A guest ticket in the older form: it decodes without kid and sid, which is why its origin
  // below has no second part.
  auto guest = decode(ticket(kClient + "," + kGuest));
  ASSERT_TRUE(guest);
  EXPECT_EQ(guest->sessionRole(), SessionRole::guest(std::string(32, 'b'), TicketPermission::control));
  EXPECT_TRUE(guest->sessionRole().allowsInput());
  EXPECT_EQ(guest->kind(), SessionKind::app);
  EXPECT_EQ(guest->origin(), (TicketOrigin{"a", std::nullopt}));
}

}  // namespace
}  // namespace halvern::halvern_host::server
