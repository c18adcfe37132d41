/*
 * Feeds JSON texts to the message reader and checks which alternative of the body variant comes
 * out, and with what content. Input that can't be used gives Ignored instead of an error. Ignored
 * carries the message's type text when one was read, so the expected value also shows how far
 * reading got. The first test is a table run by one loop; the others cover revocations and
 * messages past the size or depth limit.
 */
#include "HalvernHost/server/ServerMessage.hpp"

#include <gtest/gtest.h>

namespace halvern::halvern_host::server {
namespace {

// Hands over pointer and length, so the text needs no terminating zero.
ServerMessage::Body read(std::string_view text) {
  return ServerMessage::read({reinterpret_cast<const uint8_t*>(text.data()), text.size()}).body;
}

using M = ServerMessage;

TEST(ServerMessageTest, ReadsEachTypeAndIgnoresBadKeys) {
  const std::string device = "0123456789abcdef";
  struct Case {
    const char* name;
    std::string text;
    M::Body expected;
  };
  // Offer's two flags at the end depend on "preview": without the key they are false, false; with
  // true they are true, false; with false they are true, true. So the first follows the key's
  // presence, not its value. A "ticket" of the wrong type counts as absent and the offer stands,
  // whereas a missing "sdp" drops the whole message.
  const Case cases[] = {
      {"wake", R"({"type":"wake","mac":"aa:bb","broadcast":"192.0.2.255","x":1})", M::Wake{"aa:bb", "192.0.2.255"}},
      {"wake without broadcast", R"({"type":"wake","mac":"aa:bb"})", M::Ignored{"wake"}},
      {"load", R"({"type":"loadRequest"})", M::LoadRequest{}},
      {"lock", R"({"type":"lock"})", M::LockRequest{}},
      {"restart", R"({"type":"restart"})", M::RestartRequest{}},
      {"access", R"({"type":"accessCode","code":"123"})",
       M::Access{base::Json{{"type", "accessCode"}, {"code", "123"}}}},
      {"trust remove", R"({"type":"trustRemove","id":"r1","device":")" + device + R"("})", M::TrustRemove{"r1", device}},
      // The device must be sixteen lower-case hex digits; the id 1 to 64 bytes.
      {"upper-case device", R"({"type":"trustRemove","id":"r1","device":"0123456789ABCDEF"})", M::Ignored{"trustRemove"}},
      {"short device", R"({"type":"trustRemove","id":"r1","device":"0123"})", M::Ignored{"trustRemove"}},
      {"empty id", R"({"type":"trustRemove","id":"","device":")" + device + R"("})", M::Ignored{"trustRemove"}},
      {"long id", R"({"type":"trustRemove","id":")" + std::string(65, 'i') + R"(","device":")" + device + R"("})",
       M::Ignored{"trustRemove"}},
      {"statement", R"({"type":"trustStatement","id":"s","statement":"x"})", M::TrustStatement{"s", "x"}},
      {"statement at 2048", R"({"type":"trustStatement","id":"s","statement":")" + std::string(2048, 'x') + R"("})",
       M::TrustStatement{"s", std::string(2048, 'x')}},
      {"statement past 2048", R"({"type":"trustStatement","id":"s","statement":")" + std::string(2049, 'x') + R"("})",
       M::Ignored{"trustStatement"}},
      {"offer", R"({"type":"offer","sid":"s","sdp":"v=0","ticket":"t"})", M::Offer{"s", "v=0", "t", false, false}},
      {"offer, preview", R"({"type":"offer","sid":"s","sdp":"v=0","preview":true})",
       M::Offer{"s", "v=0", std::nullopt, true, false}},
      {"offer, preview false", R"({"type":"offer","sid":"s","sdp":"v=0","preview":false})",
       M::Offer{"s", "v=0", std::nullopt, true, true}},
      {"offer, ticket not text", R"({"type":"offer","sid":"s","sdp":"v=0","ticket":5})",
       M::Offer{"s", "v=0", std::nullopt, false, false}},
      {"offer without sdp", R"({"type":"offer","sid":"s"})", M::Ignored{"offer"}},
      {"unknown type", R"({"type":"surprise"})", M::Ignored{"surprise"}},
      {"type not text", R"({"type":5})", M::Ignored{}},
      {"not an object", R"(["type"])", M::Ignored{}},
      {"not JSON", "{type", M::Ignored{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = read(c.text);
    // Must be an ASSERT: the std::get calls below throw if the expected body holds another
    // alternative. For the load, lock and restart cases this is the whole check, as no content is
    // compared.
    ASSERT_EQ(body.index(), c.expected.index());
    if (const auto* i = std::get_if<M::Ignored>(&body)) {
      EXPECT_EQ(*i, std::get<M::Ignored>(c.expected));
    }
    if (const auto* o = std::get_if<M::Offer>(&body)) {
      EXPECT_EQ(*o, std::get<M::Offer>(c.expected));
    }
    if (const auto* w = std::get_if<M::Wake>(&body)) {
      EXPECT_EQ(*w, std::get<M::Wake>(c.expected));
    }
    if (const auto* t = std::get_if<M::TrustRemove>(&body)) {
      EXPECT_EQ(*t, std::get<M::TrustRemove>(c.expected));
    }
    if (const auto* s = std::get_if<M::TrustStatement>(&body)) {
      EXPECT_EQ(*s, std::get<M::TrustStatement>(c.expected));
    }
    if (const auto* a = std::get_if<M::Access>(&body)) {
      EXPECT_EQ(*a, std::get<M::Access>(c.expected));
    }
  }
}

TEST(ServerMessageTest, RevokeNeedsAValidRevocation) {
  // Only the alternative is checked here: naming an account is enough for a revocation, and naming
  // nothing gives Ignored.
  EXPECT_TRUE(std::holds_alternative<M::Revoke>(read(R"({"type":"revoke","account":"a1"})")));
  EXPECT_TRUE(std::holds_alternative<M::Ignored>(read(R"({"type":"revoke"})")));
}

TEST(ServerMessageTest, OversizeAndDeepMessagesAreIgnoredUnparsed) {
  // The padding alone is maxBytes long, so the text around it takes the message over the limit.
  const std::string big = R"({"type":"lock","pad":")" + std::string(ServerMessage::maxBytes, 'x') + R"("})";
  // The type "lock" is absent from the result, which shows that the text was turned away before
  // its type was read.
  EXPECT_EQ(std::get<M::Ignored>(read(big)), M::Ignored{});
  // The brackets balance, so this is valid JSON, and short; only its depth of 41 levels, the
  // object and 40 arrays, can be the reason.
  const std::string deep = R"({"type":"lock","pad":)" + std::string(40, '[') + std::string(40, ']') + "}";
  EXPECT_EQ(std::get<M::Ignored>(read(deep)), M::Ignored{});
  // A long unknown type is not carried into the log whole.
  EXPECT_EQ(std::get<M::Ignored>(read(R"({"type":")" + std::string(100, 't') + R"("})")).type, "(long)");
}

}  // namespace
}  // namespace halvern::halvern_host::server
