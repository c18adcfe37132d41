/*
 * Checks how JSON messages decode into access events and which nine-digit numbers count as valid.
 * The request tests start from one valid message built by request() and change single fields, so a
 * refusal can be traced to the changed field. decodedRequest() then reduces the decoded event to
 * its request part. The remaining tests pass literal messages to AccessEvent::decode and cover
 * cancellations, errors and block lists, including the sizes at which input is refused or cut.
 */
#include "HalvernHost/server/AccessEvent.hpp"

#include <gtest/gtest.h>

namespace halvern::halvern_host::server {
namespace {

using base::Json;

const std::string kRid = "0123456789abcdef0123456789abcdef";

// Returns a valid message with `changes` applied: a null value removes the field, any other value
// replaces or adds it. A field therefore can't be set to JSON null this way. The space and line
// break around the address and the half second in "exp" are there for the checks in RequestRules.
Json request(Json changes = Json::object()) {
  Json m = {{"type", "accessRequest"}, {"rid", kRid}, {"email", " guest@example.com\n"},
            {"kind", "browser"},       {"exp", 1'700'000'000.5}};
  for (auto& [k, v] : changes.items()) {
    if (v.is_null()) {
      m.erase(k);
    } else {
      m[k] = v;
    }
  }
  return m;
}

// Gives nullopt both when decoding fails and when the message decodes to another kind of event.
std::optional<AccessRequest> decodedRequest(const Json& m) {
  const auto event = AccessEvent::decode(m);
  if (!event) return std::nullopt;
  const auto* r = std::get_if<AccessEvent::Request>(&event->body);
  if (!r) return std::nullopt;
  return r->request;
}

TEST(HalvernNumberTest, DammCheckOverNineDigits) {
  std::string valid;
  // Tries the ten possible last digits; if none were valid, `valid` would stay empty and the size
  // check below would stop the test.
  for (int last = 0; last < 10; ++last) {
    const std::string candidate = "12345678" + std::to_string(last);
    if (HalvernNumber::isValid(candidate)) valid = candidate;
  }
  ASSERT_EQ(valid.size(), 9u) << "one check digit makes 12345678 valid";
  // Changes each of the 9 positions to each of the 9 other digits, 81 numbers in all, and expects
  // every one to be refused. The changes at the last position also show that no second check digit
  // fits.
  for (size_t i = 0; i < 9; ++i) {
    for (char d = '0'; d <= '9'; ++d) {
      if (d == valid[i]) continue;
      std::string changed = valid;
      changed[i] = d;
      EXPECT_FALSE(HalvernNumber::isValid(changed)) << changed;
    }
  }
  // "1234 5678" has nine characters, so its length alone would not get it refused.
  for (const char* text : {"012345678", "12345678", "1234567890", "1234 5678", ""}) {
    EXPECT_FALSE(HalvernNumber::isValid(text)) << text;
  }
  EXPECT_TRUE(AccessEvent::decode({{"type", "accessCode"}, {"code", valid}}));
  std::string wrong = valid;
  // Moves the check digit up by one, with 9 wrapping to 0, so the code still has nine digits and
  // only the check can fail.
  wrong[8] = valid[8] == '9' ? '0' : static_cast<char>(valid[8] + 1);
  EXPECT_FALSE(AccessEvent::decode({{"type", "accessCode"}, {"code", wrong}}));
  // Worked out separately from the table: 48213957 takes the check digit 5.
  EXPECT_TRUE(HalvernNumber::isValid("482139575"));
}

TEST(AccessEventTest, RequestRules) {
  const auto plain = decodedRequest(request());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->email, "guest@example.com");
  EXPECT_EQ(plain->kind, SessionKind::browser);
  // 1,700,000,000.5 seconds times 1,000,000, with the fraction kept.
  EXPECT_EQ(plain->expiresMicros, 1'700'000'000'500'000);
  EXPECT_FALSE(plain->emailVerified);
  EXPECT_FALSE(plain->emailIntl);
  EXPECT_FALSE(plain->firstRequest);
  EXPECT_EQ(plain->device, "");
  EXPECT_FALSE(plain->account);
  EXPECT_FALSE(plain->deviceInfo);

  struct Case {
    const char* name;
    Json changes;
    bool decodes;
  };
  // Each row changes one field. The long address has 251 + 4 = 255 characters. In the last row the
  // optional account is too long, yet the request still decodes.
  const Case cases[] = {
      {"upper-case rid", {{"rid", "0123456789ABCDEF0123456789ABCDEF"}}, false},
      {"short rid", {{"rid", "0123"}}, false},
      {"no at sign", {{"email", "guest.example.com"}}, false},
      {"line break inside the address", {{"email", "a@b\nc"}}, false},
      {"blank address", {{"email", "  \n"}}, false},
      {"address of 255 characters", {{"email", std::string(251, 'a') + "@b.c"}}, false},
      {"unknown kind", {{"kind", "tv"}}, false},
      {"exp as text", {{"exp", "1700000000"}}, false},
      {"no exp", {{"exp", nullptr}}, false},
      {"account too long is left out", {{"account", std::string(65, 'x')}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodedRequest(request(c.changes)).has_value(), c.decodes);
  }

  const auto full = decodedRequest(request({{"device", "  Work\nLaptop\t"},
                                            {"account", "acct-1"},
                                            {"sid", "s-1"},
                                            {"emailVerified", true},
                                            {"firstRequest", false},
                                            {"accountCreated", 1'600'000'000},
                                            {"deviceInfo",
                                             {{"kind", "laptop"}, {"platform", ""}, {"browser", std::string(20, 'b')}}}}));
  ASSERT_TRUE(full);
  // The inner line break is removed, not turned into a space, and the blanks at both ends are
  // trimmed.
  EXPECT_EQ(full->device, "WorkLaptop");
  EXPECT_EQ(full->account, "acct-1");
  EXPECT_EQ(full->sid, "s-1");
  EXPECT_TRUE(full->emailVerified);
  EXPECT_EQ(full->firstRequest, false);
  EXPECT_EQ(full->accountCreatedMicros, 1'600'000'000'000'000);
  // The empty platform and the 20-character browser are left out one by one, without losing the
  // kind or the request.
  EXPECT_EQ(full->deviceInfo, (std::map<std::string, std::string>{{"kind", "laptop"}}));

  // The device text keeps its first 64 user-perceived characters: an
  // accented letter written as two code points counts once.
  std::string accented;
  // Each "e" plus combining accent takes 1 + 2 = 3 bytes, so 70 of them make 210 bytes and the 64
  // that are kept make 192.
  for (int i = 0; i < 70; ++i) accented += "e\xCC\x81";
  const auto cut = decodedRequest(request({{"device", accented}}));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->device.size(), 64u * 3);
}

TEST(AccessEventTest, CancelErrorAndBlockList) {
  EXPECT_EQ(AccessEvent::decode({{"type", "accessCancel"}, {"rid", kRid}, {"reason", "expired"}}),
            (AccessEvent{AccessEvent::Cancel{kRid, AccessCancelReason::expired}}));
  EXPECT_FALSE(AccessEvent::decode({{"type", "accessCancel"}, {"rid", kRid}, {"reason", "cancelled"}}));
  EXPECT_EQ(AccessEvent::decode({{"type", "error"}, {"code", ""}}), (AccessEvent{AccessEvent::Error{""}}));
  // 32 characters is the longest error code accepted; an empty one is accepted too.
  EXPECT_TRUE(AccessEvent::decode({{"type", "error"}, {"code", std::string(32, 'e')}}));
  EXPECT_FALSE(AccessEvent::decode({{"type", "error"}, {"code", std::string(33, 'e')}}));
  EXPECT_FALSE(AccessEvent::decode({{"type", "wake"}}));

  Json items = Json::array();
  // Goes 500 entries over the limit to show that a long list is cut to 1000 and not refused.
  for (int i = 0; i < 1500; ++i) {
    items.push_back({{"account", "a" + std::to_string(i)}, {"email", "x@y.z"}, {"since", "2026-01-02T03:04:05Z"}});
  }
  const auto big = AccessEvent::decode({{"type", "blockList"}, {"items", items}});
  ASSERT_TRUE(big);
  EXPECT_EQ(std::get<AccessEvent::BlockList>(big->body).accounts.size(), 1000u);

  // Only the first entry survives: the second has no valid address and the third no readable time,
  // and each is skipped by itself. The first one's +01:00 offset is subtracted, so 03:04:05.250
  // becomes 02:04:05.250 UTC.
  const Json mixed = {{"type", "blockList"},
                      {"items",
                       {{{"account", "a"}, {"email", "x@y.z"}, {"since", "2026-01-02T03:04:05.250+01:00"}},
                        {{"account", "b"}, {"email", "no address"}, {"since", "2026-01-02T03:04:05Z"}},
                        {{"account", "c"}, {"email", "x@y.z"}, {"since", "yesterday"}}}}};
  const auto some = AccessEvent::decode(mixed);
  ASSERT_TRUE(some);
  const auto& accounts = std::get<AccessEvent::BlockList>(some->body).accounts;
  ASSERT_EQ(accounts.size(), 1u);
  // 2026-01-02T02:04:05.25Z
  EXPECT_EQ(accounts[0].sinceMicros, 1'767'319'445'250'000);
  // A non-object element spoils the whole list.
  EXPECT_FALSE(AccessEvent::decode({{"type", "blockList"}, {"items", {1}}}));
}

}  // namespace
}  // namespace halvern::halvern_host::server
