#include "media-transport/SilenceHold.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

TEST(SilenceHoldTest, ThresholdsAreExclusive) {
  using State = SilenceHold::State;
  struct Case {
    double suspendAfter, endAfter, silence;
    State expected;
  };
  const Case cases[] = {
      {3, 35, -1, State::alive},
      {3, 35, 0, State::alive},
      {3, 35, 3, State::alive},  // exactly the suspension time is still alive
      {3, 35, 3.001, State::suspended},
      {3, 35, 35, State::suspended},  // exactly the end time is still suspended
      {3, 35, 35.001, State::ended},
      // An end before the suspension moves to the suspension: alive, then ended.
      {35, 3, 20, State::alive},
      {35, 3, 35, State::alive},
      {35, 3, 35.5, State::ended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.suspendAfter << "/" << c.endAfter << " at " << c.silence);
    EXPECT_EQ(SilenceHold(c.suspendAfter, c.endAfter).state(c.silence), c.expected);
  }
  EXPECT_EQ(SilenceHold(35, 3).endAfter, 35);
  EXPECT_EQ(SilenceHold(SilenceHold::hostSuspendAfter, SilenceHold::holdLimit), SilenceHold(3, 35));
  EXPECT_EQ(SilenceHold::clientGiveUpAfter - SilenceHold::holdLimit, 2.0);
}

}  // namespace
}  // namespace halvern::media_transport
