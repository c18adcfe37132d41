#include "base/ThreadSpawner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace halvern::base {
namespace {

TEST(ThreadSpawnerTest, RunsWorkOnAnotherThreadNeverInsideTheCall) {
  ThreadSpawner spawner;
  std::promise<std::thread::id> ran;
  auto id = ran.get_future();
  std::promise<void> release;
  auto released = release.get_future().share();
  spawner.spawn([&ran, released] {
    released.wait();  // blocks until after spawn() returned
    ran.set_value(std::this_thread::get_id());
  });
  release.set_value();
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

// Destruction joins every thread, work spawned by work included: nothing
// runs once the spawner is gone.
TEST(ThreadSpawnerTest, DestructionWaitsForAllWork) {
  std::atomic<int> finished{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  {
    ThreadSpawner spawner;
    auto spawn = spawner.function();
    for (int i = 0; i < 4; ++i) {
      spawn([&finished, released, spawn] {
        released.wait();
        spawn([&finished, released] {
          released.wait();
          ++finished;
        });
        ++finished;
      });
    }
    EXPECT_GE(spawner.unjoined(), 1u);
    release.set_value();
  }
  EXPECT_EQ(finished.load(), 8);
}

}  // namespace
}  // namespace halvern::base
