/*
 * Checks how a revoke message is read and which ticket origins the result then matches. Reading is
 * strict: a message that breaks a rule gives no revocation at all, not a partial one. A revocation
 * names either an account or a set of sessions, and the matching test shows that each kind looks
 * at its own half of the origin.
 */
#include "HalvernHost/server/Revocation.hpp"

#include <gtest/gtest.h>

namespace halvern::halvern_host::server {
namespace {

using base::Json;

TEST(RevocationTest, ReadingTheRevokeMessage) {
  // 1,000 sids is the largest accepted number. The extra one differs from the rest, so collapsing
  // duplicates cannot bring the list back under the limit.
  Json manySids = Json::array();
  for (int i = 0; i < 1'000; ++i) manySids.push_back("s" + std::to_string(i));
  Json tooManySids = manySids;
  tooManySids.push_back("extra");
  struct Case {
    const char* name;
    Json message;
    std::optional<Revocation> expected;
  };
  // A brace list becomes a JSON object when each element is a pair that starts with a string, and
  // an array otherwise. That is why the outer lists are objects while {"a", 1} after "sids" is the
  // array ["a", 1].
  const std::vector<Case> cases = {
      {"account", {{"type", "revoke"}, {"account", "acct"}}, Revocation::account("acct")},
      {"account of 64 bytes", {{"type", "revoke"}, {"account", std::string(64, 'a')}},
       Revocation::account(std::string(64, 'a'))},
      {"account of 65 bytes", {{"type", "revoke"}, {"account", std::string(65, 'a')}}, std::nullopt},
      {"empty account", {{"type", "revoke"}, {"account", ""}}, std::nullopt},
      {"account and sids", {{"type", "revoke"}, {"account", "acct"}, {"sids", {"s"}}}, std::nullopt},
      // An account that is not a string leaves the sids to decide.
      {"account a number, with sids", {{"type", "revoke"}, {"account", 5}, {"sids", {"s"}}},
       Revocation::sessions({"s"})},
      {"sids collapse", {{"type", "revoke"}, {"sids", {"a", "b", "a"}}}, Revocation::sessions({"a", "b"})},
      {"1,000 sids", {{"type", "revoke"}, {"sids", manySids}}, Revocation::sessions({manySids.begin(), manySids.end()})},
      {"1,001 sids", {{"type", "revoke"}, {"sids", tooManySids}}, std::nullopt},
      {"no sids", {{"type", "revoke"}, {"sids", Json::array()}}, std::nullopt},
      {"a number among the sids", {{"type", "revoke"}, {"sids", {"a", 1}}}, std::nullopt},
      {"an empty sid", {{"type", "revoke"}, {"sids", {"a", ""}}}, std::nullopt},
      {"a sid of 65 bytes", {{"type", "revoke"}, {"sids", {std::string(65, 's')}}}, std::nullopt},
      {"another type", {{"type", "revoked"}, {"account", "acct"}}, std::nullopt},
      {"no type", {{"account", "acct"}}, std::nullopt},
      {"not an object", Json::array({"revoke"}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so a refused message must give nullopt and an accepted one the exact
    // revocation.
    EXPECT_EQ(Revocation::fromMessage(c.message), c.expected);
  }
}

TEST(RevocationTest, Matching) {
  // Matches on the sid alone; the account "any" plays no part.
  const auto sessions = Revocation::sessions({"s1", "s2"});
  EXPECT_TRUE(sessions.matches({"any", "s1"}));
  EXPECT_FALSE(sessions.matches({"any", "s3"}));
  // A sessions revocation never matches an origin without sid.
  EXPECT_FALSE(sessions.matches({"any", std::nullopt}));
  // Matches on the account whatever the sid, even when there is none. The comparison is
  // case-sensitive, so "A" does not match "a".
  const auto account = Revocation::account("a");
  EXPECT_TRUE(account.matches({"a", std::nullopt}));
  EXPECT_TRUE(account.matches({"a", "s1"}));
  EXPECT_FALSE(account.matches({"A", std::nullopt}));
}

}  // namespace
}  // namespace halvern::halvern_host::server
