#include "capture/CaptureModeSync.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace halvern::capture {
namespace {

// Runs the sync's worker when the test says so, on the test's thread.
struct ManualSpawner {
  std::deque<std::function<void()>> jobs;
  CaptureModeSync<int>::SpawnFunction function() {
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  void runAll() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
  }
};

class CaptureModeSyncTest : public ::testing::Test {
 protected:
  std::shared_ptr<CaptureModeSync<int>> make(int initial) {
    return CaptureModeSync<int>::create(
        initial, [this] { return wanted; }, [this](const CaptureError& e) { failures.push_back(e); },
        spawner.function());
  }
  // A sync attached in `mode`, with that mode wanted and nothing outstanding.
  std::shared_ptr<CaptureModeSync<int>> attached(int mode) {
    auto sync = make(mode);
    wanted = mode;
    sync->attach(mode, recorder());
    spawner.runAll();
    return sync;
  }

  CaptureModeSync<int>::ApplyFunction recorder() {
    return [this](const int& mode) -> std::expected<void, CaptureError> {
      applied.push_back(mode);
      if (duringApply) duringApply();
      if (failWith) return std::unexpected(*failWith);
      return {};
    };
  }

  ManualSpawner spawner;
  int wanted = 0;
  std::vector<int> applied;
  std::vector<CaptureError> failures;
  std::function<void()> duringApply;
  std::optional<CaptureError> failWith;
};

TEST_F(CaptureModeSyncTest, ChangesBeforeAttachOnlyCount) {
  auto sync = make(5);
  wanted = 7;
  sync->changed();
  sync->changed();
  EXPECT_TRUE(spawner.jobs.empty());
  sync->attach(5, recorder());
  spawner.runAll();
  EXPECT_EQ(applied, std::vector<int>{7});
  EXPECT_EQ(sync->applied(), 7);
}

TEST_F(CaptureModeSyncTest, AttachWithTheWantedModeAppliesNothing) {
  auto sync = attached(5);
  EXPECT_TRUE(applied.empty());
  // Nothing is outstanding any more: a later change with the same wish is free.
  sync->changed();
  spawner.runAll();
  EXPECT_TRUE(applied.empty());
}

TEST_F(CaptureModeSyncTest, ManyChangesDuringOneApplicationLeadToOneMore) {
  auto sync = attached(1);
  wanted = 2;
  duringApply = [&] {
    duringApply = nullptr;
    for (int i = 0; i < 10; ++i) {
      wanted = 10 + i;
      sync->changed();  // the worker is running: no second worker starts
    }
  };
  sync->changed();
  EXPECT_EQ(spawner.jobs.size(), 1u);
  spawner.runAll();
  EXPECT_EQ(applied, (std::vector<int>{2, 19}));
  EXPECT_EQ(sync->applied(), 19);
}

TEST_F(CaptureModeSyncTest, WishReturningToTheAppliedModeAppliesNothing) {
  auto sync = attached(3);
  wanted = 4;
  sync->changed();
  wanted = 3;  // back before the worker reads it
  spawner.runAll();
  EXPECT_TRUE(applied.empty());
}

TEST_F(CaptureModeSyncTest, DetachDuringApplicationIgnoresItsResult) {
  auto sync = attached(1);
  wanted = 2;
  failWith = CaptureError::system("update failed");
  duringApply = [&] { sync->detach(); };
  sync->changed();
  spawner.runAll();
  EXPECT_EQ(applied, std::vector<int>{2});
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(sync->applied(), 1);
  EXPECT_FALSE(sync->isAttached());
}

TEST_F(CaptureModeSyncTest, FailureDetachesAndReportsOnce) {
  auto sync = attached(1);
  wanted = 2;
  failWith = CaptureError::system("update failed");
  sync->changed();
  spawner.runAll();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], CaptureError::system("update failed"));
  EXPECT_FALSE(sync->isAttached());

  wanted = 3;
  sync->changed();  // detached: only counts
  spawner.runAll();
  EXPECT_EQ(applied.size(), 1u);

  failWith.reset();
  sync->attach(1, recorder());  // the next stream
  spawner.runAll();
  EXPECT_EQ(applied, (std::vector<int>{2, 3}));
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(CaptureModeSyncTest, ResultOfAnOlderStreamIsDropped) {
  auto sync = attached(1);
  wanted = 2;
  // While the old stream applies 2, a new stream attaches running 8.
  duringApply = [&] {
    duringApply = nullptr;
    sync->attach(8, recorder());
  };
  sync->changed();
  spawner.runAll();
  // The new stream then gets the wanted mode applied itself.
  EXPECT_EQ(applied, (std::vector<int>{2, 2}));
  EXPECT_EQ(sync->applied(), 2);
}

TEST(CaptureModeSyncThreadTest, SpawnedWorkerAppliesTheWish) {
  std::mutex mutex;
  std::condition_variable done;
  int last = 0;
  std::atomic<int> wanted{4};
  base::ThreadSpawner threads;  // joins the worker before the state above goes
  auto sync = CaptureModeSync<int>::create(1, [&] { return wanted.load(); }, [](const CaptureError&) {},
                                           threads.function());
  sync->attach(1, [&](const int& mode) -> std::expected<void, CaptureError> {
    std::lock_guard lock(mutex);
    last = mode;
    done.notify_all();
    return {};
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return last == 4; }));
}

}  // namespace
}  // namespace halvern::capture
