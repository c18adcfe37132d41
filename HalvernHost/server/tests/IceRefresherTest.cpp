/*
 * Drives an IceRefresher through whole cycles without real waiting. A cycle fetches settings,
 * resolves their servers, applies the result and sleeps for a time taken from the lifetime, while
 * a failed fetch goes straight to a retry sleep that grows. The harness scripts the fetches,
 * answers the look-ups and records the sleeps and applied results, which the tests then compare.
 */
#include "HalvernHost/server/IceRefresher.hpp"

#include <utility>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <deque>

namespace halvern::halvern_host::server {
namespace {

using Outcome = std::expected<NetworkSettings, ServerLinkError>;

// Scripted fetches and a sleep that records each wait on virtual time; the
// loop ends when the script runs out of sleeps.
struct Harness {
  // Declared first so that it is destroyed last, after the refresher that was built on its
  // executor.
  boost::asio::io_context io;
  std::deque<Outcome> fetches;
  std::vector<double> sleeps;
  // Counts over the life of the harness, not per run. With 3, the third sleep is still recorded
  // but returns false, which ends the loop.
  size_t sleepsAllowed = 100;
  int fetchCount = 0;
  std::vector<IceServers::Resolved> applied;
  // Stands in for the random number behind the retry factor, which runs from 0.8 to 1.2. The
  // middle value 0.5 gives a factor of 1, so delays come out as round numbers.
  double unit = 0.5;
  std::function<void()> duringSleep, duringResolve;
  std::shared_ptr<base::CapturingLogSink> sink = std::make_shared<base::CapturingLogSink>();
  std::shared_ptr<IceRefresher> refresher;

  // The callbacks hold this, so a harness must stay where it was built and not be copied or moved.
  Harness() {
    refresher = std::make_shared<IceRefresher>(
        io.get_executor(),
        [this]() -> boost::asio::awaitable<Outcome> {
          ++fetchCount;
          // An empty script means failure, so a test that scripts nothing exercises the retry
          // path.
          if (fetches.empty()) co_return std::unexpected(ServerLinkError::http(503, ""));
          Outcome next = fetches.front();
          fetches.pop_front();
          co_return next;
        },
        [this](std::string) -> boost::asio::awaitable<std::vector<std::string>> {
          if (duringResolve) duringResolve();
          co_return std::vector<std::string>{"192.0.2.1"};
        },
        RelayAllowlist({"example.org"}, false),
        [this](double seconds) -> boost::asio::awaitable<bool> {
          sleeps.push_back(seconds);
          if (duringSleep) duringSleep();
          co_return sleeps.size() < sleepsAllowed;
        },
        [this](const IceServers::Resolved& r, const NetworkSettings&) { applied.push_back(r); },
        [this] { return unit; }, sink);
  }
  void runLoop() {
    refresher->start();
    io.run();
    // A context that ran out of work stays stopped, and without the restart a second runLoop would
    // do nothing.
    io.restart();
  }
};

NetworkSettings withTtl(std::optional<int64_t> ttl) {
  NetworkSettings s;
  s.ttl = ttl;
  // One host is under the allowed example.org and the other is not, so a single STUN server is
  // expected from the two URLs.
  s.iceServers = {{{"stun:s.example.org", "stun:elsewhere.net"}, std::nullopt, std::nullopt}};
  return s;
}

TEST(IceRefresherTest, SleepsForTheLifetimeAfterEachSuccess) {
  Harness h;
  h.fetches = {withTtl(std::nullopt), withTtl(120), withTtl(7200)};
  h.sleepsAllowed = 3;
  h.runLoop();
  // No lifetime gives the default of 900, 120 gives its half, and half of 7200 is 3600, which is
  // capped at 1800.
  EXPECT_EQ(h.sleeps, (std::vector<double>{900, 60, 1800}));
  ASSERT_EQ(h.applied.size(), 3u);
  EXPECT_EQ(h.applied[0].stun, std::vector<std::string>{"192.0.2.1:3478"});
  EXPECT_EQ(h.sink->messages("ice").back(), "ice servers: 1 stun, 0 turn");
}

TEST(IceRefresherTest, FailuresBackOffRandomisedAndDoubling) {
  struct Case {
    double unit;
    std::vector<double> sleeps;
  };
  // The factor's ends: 0.8 and 1.2.
  const Case cases[] = {
      {0.0, {24, 48, 96, 192, 240, 240}},
      {1.0, {36, 72, 144, 288, 360, 360}},
  };
  // The base delays are 30, 60, 120, 240, 300 and 300. The cap of 300 applies before the factor,
  // so 300 * 1.2 gives 360, above the cap.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Harness h;
    h.unit = c.unit;
    h.sleepsAllowed = 6;
    h.runLoop();
    ASSERT_EQ(h.sleeps.size(), c.sleeps.size());
    for (size_t i = 0; i < c.sleeps.size(); ++i) EXPECT_DOUBLE_EQ(h.sleeps[i], c.sleeps[i]);
    EXPECT_TRUE(h.applied.empty());
    EXPECT_EQ(h.sink->messages("ice").front(), "ice servers unavailable, retrying");
  }
}

TEST(IceRefresherTest, ASuccessResetsTheRetryDelay) {
  Harness h;
  h.unit = 0.5;
  h.fetches = {std::unexpected(ServerLinkError::http(500, "")), std::unexpected(ServerLinkError::http(500, "")),
               withTtl(600)};
  h.sleepsAllowed = 4;
  h.runLoop();
  // Two failures wait 30 and 60, the success waits half of 600, and the next failure starts again
  // at 30 instead of going on to 120.
  EXPECT_EQ(h.sleeps, (std::vector<double>{30, 60, 300, 30}));
}

TEST(IceRefresherTest, StartTwiceRunsOneLoopAndStopEndsIt) {
  Harness h;
  h.fetches = {withTtl(600)};
  h.duringSleep = [&] { h.refresher->stop(); };
  h.refresher->start();
  // Must change nothing: a second loop would show up as a second fetch and a second sleep.
  h.refresher->start();
  h.io.run();
  h.io.restart();
  // Stopped during its first sleep: no second fetch.
  EXPECT_EQ(h.fetchCount, 1);
  EXPECT_EQ(h.sleeps.size(), 1u);

  // A new start fetches at once with the retry delay back at 30 s.
  h.duringSleep = nullptr;
  // One sleep is already on record, so the limit of 2 lets the new loop sleep once and then ends
  // it.
  h.sleepsAllowed = 2;
  h.runLoop();
  EXPECT_EQ(h.fetchCount, 2);
  EXPECT_DOUBLE_EQ(h.sleeps.back(), 30);
}

TEST(IceRefresherTest, StopDuringResolutionSkipsApply) {
  Harness h;
  h.fetches = {withTtl(600)};
  // The stop arrives after the fetch but before the look-up has answered, so the loop has to
  // notice it when resolution returns.
  h.duringResolve = [&] { h.refresher->stop(); };
  h.runLoop();
  EXPECT_TRUE(h.applied.empty());
  EXPECT_TRUE(h.sleeps.empty());
}

TEST(IceRefresherTest, AnEmptyAnswerIsStillApplied) {
  Harness h;
  // Settings without servers are a success, unlike a failed fetch, which applies nothing.
  h.fetches = {NetworkSettings{}};
  h.sleepsAllowed = 1;
  h.runLoop();
  ASSERT_EQ(h.applied.size(), 1u);
  EXPECT_EQ(h.applied[0], IceServers::none);
  EXPECT_EQ(h.sink->messages("ice").back(), "ice servers: 0 stun, 0 turn");
}

TEST(IceRefresherTest, ALoopThatEndedOnItsOwnBlocksStartUntilStop) {
  Harness h;
  h.sleepsAllowed = 1;
  h.runLoop();
  EXPECT_EQ(h.fetchCount, 1);
  // The loop ended because its sleep returned false, not through stop, so the refresher still
  // counts as started and this start is ignored.
  h.runLoop();
  EXPECT_EQ(h.fetchCount, 1);
  h.refresher->stop();
  h.runLoop();
  EXPECT_EQ(h.fetchCount, 2);
}

}  // namespace
}  // namespace halvern::halvern_host::server
