/*
 * Checks the rule that tells a local person's input from injected input: an event is local only if
 * it lacks the injector's marker and comes from another process. Either sign alone is enough to
 * rule it out.
 */
#include "agent/access/LocalInput.hpp"

#include <gtest/gtest.h>

namespace halvern::agent::access {
namespace {

TEST(LocalInputTest, OnlyUnmarkedInputFromOtherProcessesIsLocal) {
  constexpr int32_t own = 4242;
  // The marker's bytes in the other order: not the marker.
  constexpr int64_t swapped = 0x504E494E5256'4C48;
  struct Case {
    const char* name;
    int64_t userData;
    int64_t sourcePID;
    bool local;
  };
  const Case cases[] = {
      {"marked, other process", LocalInput::injectorMarker, 1, false},
      {"marked, own process", LocalInput::injectorMarker, own, false},
      {"unmarked, own process", 0, own, false},
      {"unmarked, other process", 0, 1, true},
      {"byte-swapped marker", swapped, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocalInput::isLocal(c.userData, c.sourcePID, own), c.local);
  }
  // Pins the exact values, so that changing the marker or the hold, in seconds, has to be
  // deliberate.
  EXPECT_EQ(LocalInput::injectorMarker, 0x484C56524E494E50);
  EXPECT_EQ(LocalInput::hold, 1.0);
}

}  // namespace
}  // namespace halvern::agent::access
