/*
 * Checks the small value types that describe a session: what a role may do, how kinds map to text
 * and back, when two ticket origins are equal, and which texts are grant IDs. The tests share no
 * state.
 */
#include "HalvernHost/server/SessionRole.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "HalvernHost/server/AccessGrantID.hpp"
#include "HalvernHost/server/SessionKind.hpp"
#include "HalvernHost/server/TicketOrigin.hpp"

namespace halvern::halvern_host::server {
namespace {

TEST(SessionRoleTest, InputAndGuestness) {
  EXPECT_FALSE(SessionRole::guest("g", TicketPermission::view).allowsInput());
  EXPECT_TRUE(SessionRole::guest("g", TicketPermission::control).allowsInput());
  EXPECT_TRUE(SessionRole::owner().allowsInput());
  EXPECT_TRUE(SessionRole::guest("g", TicketPermission::view).isGuest());
  EXPECT_FALSE(SessionRole::owner().isGuest());
  // Both have the id "g", so the permission has to take part in equality.
  EXPECT_NE(SessionRole::guest("g", TicketPermission::view), SessionRole::guest("g", TicketPermission::control));
}

TEST(SessionRoleTest, KindTextsAndOrigins) {
  EXPECT_EQ(rawValue(SessionKind::app), "app");
  EXPECT_EQ(sessionKind("browser"), SessionKind::browser);
  EXPECT_EQ(sessionKind("Browser"), std::nullopt);
  // The first and third entries are equal and collapse, while a missing second field differs from
  // "s", leaving 2.
  std::unordered_set<TicketOrigin> origins{{"a", "s"}, {"a", std::nullopt}, {"a", "s"}};
  EXPECT_EQ(origins.size(), 2u);
}

TEST(AccessGrantIDTest, ThirtyTwoLowerCaseHexDigits) {
  EXPECT_TRUE(AccessGrantID::isValid(std::string(32, 'a')));
  EXPECT_TRUE(AccessGrantID::isValid("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(AccessGrantID::isValid(std::string(32, 'A')));
  // Lengths 31 and 33 bracket the valid 32.
  EXPECT_FALSE(AccessGrantID::isValid(std::string(31, 'a')));
  EXPECT_FALSE(AccessGrantID::isValid(std::string(33, 'a')));
  EXPECT_FALSE(AccessGrantID::isValid(std::string(32, 'g')));
}

}  // namespace
}  // namespace halvern::halvern_host::server
