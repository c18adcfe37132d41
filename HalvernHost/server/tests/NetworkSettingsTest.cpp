/*
 * Checks how the bytes of a JSON reply become NetworkSettings: which shapes are read, which count
 * as empty, and which fail the reply as a whole. Each test feeds literal text through the decode
 * helper and looks either at the resulting fields or just at whether a value came back.
 */
#include "HalvernHost/server/NetworkSettings.hpp"

#include <gtest/gtest.h>

namespace halvern::halvern_host::server {
namespace {

// The decoder takes uint8_t where string_view holds char, so the pointer is reinterpreted. The
// length travels with it, so the text needs no terminating zero.
std::expected<NetworkSettings, base::JsonError> decode(std::string_view text) {
  return NetworkSettings::decode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(NetworkSettingsTest, ReadsTheThreeKeys) {
  const auto s = decode(R"({"iceServers":[{"urls":["stun:a","turn:b"],"username":"u","credential":"c"},
      {"urls":[],"username":null}],"ttl":600,"peerRelays":["https://r.example"],"other":{"x":1}})");
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->iceServers.size(), 2u);
  EXPECT_EQ(s->iceServers[0], (NetworkSettings::IceServer{{"stun:a", "turn:b"}, "u", "c"}));
  // An entry with an empty urls array is kept rather than skipped, and a null username reads the
  // same as a missing credential.
  EXPECT_EQ(s->iceServers[1], (NetworkSettings::IceServer{{}, std::nullopt, std::nullopt}));
  EXPECT_EQ(s->ttl, 600);
  EXPECT_EQ(s->peerRelays, std::vector<std::string>{"https://r.example"});
}

TEST(NetworkSettingsTest, MissingAndNullKeysAreEmptyWrongTypesFail) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Null stands for a missing key at the top level, but urls must be present in each ICE entry.
  // The sign of ttl is not checked, while 18446744073709551615 (2^64 - 1) fails because it does
  // not fit a signed 64-bit integer.
  const Case cases[] = {
      {"{}", true},
      {R"({"iceServers":null,"ttl":null,"peerRelays":null})", true},
      {R"({"ttl":-5})", true},
      // Wrong types anywhere fail the whole answer.
      {R"({"iceServers":[{}]})", false},
      {R"({"iceServers":[{"urls":"stun:a"}]})", false},
      {R"({"iceServers":[{"urls":[1]}]})", false},
      {R"({"iceServers":[{"urls":[],"username":5}]})", false},
      {R"({"iceServers":{}})", false},
      {R"({"ttl":"600"})", false},
      {R"({"ttl":1.5})", false},
      {R"({"ttl":18446744073709551615})", false},
      {R"({"peerRelays":"r"})", false},
      {R"({"peerRelays":[null]})", false},
      {"[]", false},
      {"", false},
      {"{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode(c.text).has_value(), c.ok);
  }
  EXPECT_EQ(decode("{}").value(), NetworkSettings{});
}

TEST(NetworkSettingsTest, OversizeAndDeepRepliesAreRefusedBeforeParsing) {
  // Leading blanks are valid JSON, so the length alone is what refuses this text.
  EXPECT_FALSE(decode(std::string(NetworkSettings::maxReplyBytes + 1, ' ') + "{}").has_value());
  // The brackets balance and sit under a key that is otherwise ignored, so the refusal comes from
  // the nesting depth.
  EXPECT_FALSE(decode(R"({"other":)" + std::string(100, '[') + std::string(100, ']') + "}").has_value());
}

}  // namespace
}  // namespace halvern::halvern_host::server
