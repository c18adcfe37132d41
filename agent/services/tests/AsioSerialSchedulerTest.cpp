/*
 * Runs AsioSerialScheduler on a real io_context, first with plain tasks, then under a
 * LoadReporter. The test's own thread calls io.run, which returns once no work is left, so the
 * checks follow it.
 */
#include "agent/services/linux/AsioSerialScheduler.hpp"

#include <gtest/gtest.h>

#include "agent/services/LoadReporter.hpp"

namespace halvern::agent::services {
namespace {

// The load reporter on the real scheduler: one answer after the warm-up,
// on the scheduler's thread.
struct StillSource final : LoadSource {
  // Only the time advances between samples; the other counters keep their defaults.
  LoadCounters counters() override {
    LoadCounters c;
    c.time = AsioSerialScheduler::uptimeNanos();
    return c;
  }
  LoadInstant instant() override { return {}; }
};

TEST(AsioSerialSchedulerTest, RunsTasksInOrderAndAtTheirTime) {
  boost::asio::io_context io;
  AsioSerialScheduler scheduler(io);
  std::vector<int> order;
  const uint64_t start = AsioSerialScheduler::uptimeNanos();
  uint64_t ranAt = 0;
  // Posted first but due 20 ms later, so it must still run last.
  scheduler.postAt(start + 20'000'000, [&] {
    order.push_back(3);
    ranAt = AsioSerialScheduler::uptimeNanos();
  });
  scheduler.post([&] { order.push_back(1); });
  scheduler.post([&] { order.push_back(2); });
  io.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(ranAt, start + 20'000'000);

  StillSource source;
  std::vector<base::Json> sent;
  auto reporter = std::make_shared<LoadReporter>(scheduler, source, &AsioSerialScheduler::uptimeNanos,
                                                 [&](const base::Json& m) { sent.push_back(m); });
  reporter->request();
  // A second request before the first is answered must not produce a second message.
  reporter->request();
  // Once run has returned for lack of work the context counts as stopped, and without restart the
  // next run would return at once.
  io.restart();
  io.run();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "load");
}

}  // namespace
}  // namespace halvern::agent::services
