#include "peer-link/detail/StreamScheduler.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvern::peer_link::detail {
namespace {

// Takes turns like the writer does: next, then rotate, n times.
std::vector<int64_t> turns(StreamScheduler& s, int n) {
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) {
    auto id = s.next();
    if (!id) break;
    out.push_back(*id);
    s.rotate(*id);
  }
  return out;
}

TEST(StreamSchedulerTest, OrdersByPriorityThenTakesTurns) {
  struct Stream {
    int64_t id;
    int32_t priority;
    bool ready;
  };
  struct Case {
    const char* name;
    std::vector<Stream> streams;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {"nothing ready", {{0, 0, false}, {4, 5, false}}, {}},
      {"one ready", {{0, 0, false}, {4, 5, true}}, {4, 4, 4}},
      {"higher first, always", {{0, 0, true}, {4, 100, true}}, {4, 4, 4}},
      {"equal priorities alternate", {{0, 1, true}, {4, 1, true}, {8, 1, true}}, {0, 4, 8, 0}},
      {"negative below default", {{0, -1, true}, {4, 0, true}}, {4, 4}},
      {"extremes", {{0, INT32_MIN, true}, {4, INT32_MAX, true}}, {4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamScheduler s;
    for (const auto& st : c.streams) {
      s.add(st.id, st.priority);
      s.setReady(st.id, st.ready);
    }
    EXPECT_EQ(turns(s, static_cast<int>(c.expected.size())), c.expected);
  }
}

TEST(StreamSchedulerTest, ChangesTakeEffectAtOnce) {
  StreamScheduler s;
  s.add(0);
  s.add(4);
  s.setReady(0, true);
  s.setReady(4, true);
  EXPECT_EQ(s.next(), 0);
  // Raising a stream moves it ahead; lowering it again puts it behind.
  EXPECT_TRUE(s.setPriority(4, 10));
  EXPECT_EQ(s.next(), 4);
  EXPECT_TRUE(s.setPriority(4, -10));
  EXPECT_EQ(s.next(), 0);
  EXPECT_EQ(s.priority(4), -10);
  // A blocked stream gives way; once ready again it competes again.
  s.setReady(0, false);
  EXPECT_EQ(s.next(), 4);
  s.setReady(0, true);
  EXPECT_EQ(s.next(), 0);
  EXPECT_EQ(s.readyCount(), 2u);
  s.remove(0);
  EXPECT_EQ(s.next(), 4);
  EXPECT_FALSE(s.contains(0));
  // Unknown streams are refused, not created.
  EXPECT_FALSE(s.setPriority(99, 1));
  EXPECT_FALSE(s.priority(99).has_value());
  s.setReady(99, true);
  EXPECT_EQ(s.readyCount(), 1u);
  // Adding a known stream again keeps its priority and readiness.
  s.add(4, 50);
  EXPECT_EQ(s.priority(4), -10);
  EXPECT_TRUE(s.isReady(4));
}

}  // namespace
}  // namespace halvern::peer_link::detail
