/*
 * Checks when a RouteSwitchGate lets a reported route take effect. Each decide() call returns the
 * route to apply, if any, and the milliseconds left to wait, if a move to direct is being held,
 * while switches counts the applied changes.
 */
#include "media-transport/RouteSwitchGate.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvern::media_transport {
namespace {

using Decision = RouteSwitchGate::Decision;
constexpr auto kDirect = TransportRoute::direct;
constexpr auto kRelay = TransportRoute::relay;

TEST(RouteSwitchGateTest, DebouncesTheMoveBackToDirect) {
  struct Step {
    const char* name;
    std::optional<TransportRoute> route;
    double now;
    Decision decision;
    int64_t switches;
  };
  // One gate runs through all steps, so their order matters. Direct at 100 is due at 1600, hence
  // 300 left at 1300; the relay report at 1400 cancels that, and direct at 1700 is due at 3200.
  const std::vector<Step> steps = {
      {"first report applies at once", kRelay, 0, {kRelay, std::nullopt}, 1},
      {"repeat changes nothing", kRelay, 10, {}, 1},
      {"direct starts the hold", kDirect, 100, {std::nullopt, 1500}, 1},
      {"direct 1.2 s later", kDirect, 1300, {std::nullopt, 300}, 1},
      // relay again: still applied, but the pending direct time is cleared.
      {"relay within the hold", kRelay, 1400, {}, 1},
      {"direct waits the full time again", kDirect, 1700, {std::nullopt, 1500}, 1},
      {"at exactly 1.5 s direct applies", kDirect, 3200, {kDirect, std::nullopt}, 2},
      {"relay applies at once", kRelay, 3300, {kRelay, std::nullopt}, 3},
      {"unknown route applies at once", std::nullopt, 3400, {std::nullopt, std::nullopt}, 4},
  };
  RouteSwitchGate gate;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(gate.decide(s.route, s.now), s.decision);
    EXPECT_EQ(gate.switches, s.switches);
  }
}

TEST(RouteSwitchGateTest, FirstDirectReportAppliesAtOnce) {
  RouteSwitchGate gate;
  // With no earlier route to leave, direct needs no hold.
  EXPECT_EQ(gate.decide(kDirect, 5), (Decision{kDirect, std::nullopt}));
  EXPECT_EQ(gate.decide(kDirect, 6), Decision{});
  EXPECT_EQ(gate.switches, 1);
}

}  // namespace
}  // namespace halvern::media_transport
