/*
 * Goes through the ticket failures by number and checks which ones ask for the key list.
 */
#include "HalvernHost/server/TicketFailure.hpp"

#include <gtest/gtest.h>

namespace halvern::halvern_host::server {
namespace {

TEST(TicketFailureTest, OnlyUnknownKeyAndUncertifiedAskForTheKeyList) {
  // The cast relies on the values running from 0 to count - 1 without gaps.
  for (int i = 0; i < TicketFailure::count; ++i) {
    const TicketFailure f(static_cast<TicketFailure::Value>(i));
    SCOPED_TRACE(f.text());
    EXPECT_EQ(f.asksForKeyList(), f == TicketFailure::unknownKey || f == TicketFailure::uncertified);
  }
  // The numbering is the order of the cases.
  EXPECT_EQ(static_cast<int>(TicketFailure::malformed), 0);
  EXPECT_EQ(static_cast<int>(TicketFailure::uncertified), 9);
}

}  // namespace
}  // namespace halvern::halvern_host::server
