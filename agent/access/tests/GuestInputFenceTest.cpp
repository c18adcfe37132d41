#include "agent/access/GuestInputFence.hpp"

#include <gtest/gtest.h>

#include "agent/access/LocalInput.hpp"

namespace halvern::agent::access {
namespace {

TEST(GuestInputFenceTest, EachOfGrantBannerAndLocalHoldStopsInput) {
  GuestInputFence fence;
  EXPECT_FALSE(fence.allows(0));  // closed until a session starts
  fence.open();
  EXPECT_TRUE(fence.allows(0));
  fence.setPaused(true);
  EXPECT_FALSE(fence.allows(0));
  fence.setPaused(false);
  constexpr auto hold = static_cast<uint64_t>(LocalInput::hold * 1e6);
  fence.holdUntil(5'000'000 + hold);
  fence.holdUntil(4'000'000);  // an older hold does not shorten it
  EXPECT_FALSE(fence.allows(5'000'000 + hold - 1));
  EXPECT_TRUE(fence.allows(5'000'000 + hold));
  fence.close();
  EXPECT_FALSE(fence.allows(10'000'000));
}

}  // namespace
}  // namespace halvern::agent::access
