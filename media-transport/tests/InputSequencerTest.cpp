#include "media-transport/InputSequencer.hpp"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "media-transport/InputSplitter.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::media_transport {
namespace {

using viewer_protocol::Datagram;
using viewer_protocol::InputBatch;
using viewer_protocol::InputEvent;
using viewer_protocol::PointerState;

InputEvent key(uint16_t code) { return InputEvent{InputEvent::Key{code, true, {}}}; }
InputBatch batch(uint32_t seq, uint16_t code) { return InputBatch{seq, {key(code)}}; }
PointerState relative(uint32_t seq, int32_t x, int32_t y, uint32_t after = 0) {
  return PointerState{seq, after, 0, PointerState::RelativeMotion{x, y}};
}

// Collects what the sequencer hands on, as text.
struct Sink {
  std::vector<std::string> events;
  InputSequencer::Handler handler() {
    return [this](const InputEvent& e) {
      if (const auto* k = std::get_if<InputEvent::Key>(&e.value)) events.push_back("k" + std::to_string(k->code));
      if (const auto* m = std::get_if<InputEvent::MouseRelative>(&e.value)) {
        events.push_back("r" + std::to_string(m->dx) + "," + std::to_string(m->dy));
      }
      if (const auto* a = std::get_if<InputEvent::MouseAbsolute>(&e.value)) {
        events.push_back("a" + std::to_string(a->x));
      }
    };
  }
};

TEST(InputSequencerTest, DatagramThenStreamCopyAppliesOnce) {
  InputSequencer s;
  Sink sink;
  s.receive(batch(1, 10), true, sink.handler());
  s.receive(batch(1, 10), false, sink.handler());
  EXPECT_EQ(sink.events, (std::vector<std::string>{"k10"}));
  EXPECT_EQ(s.statistics().batchesApplied, 1);
  EXPECT_EQ(s.statistics().batchesFromDatagram, 1);
  EXPECT_EQ(s.statistics().duplicateBatches, 1);
}

TEST(InputSequencerTest, EarlyBatchesAreHeldAndReleased) {
  InputSequencer s;
  Sink sink;
  s.receive(batch(1, 1), false, sink.handler());
  s.receive(batch(3, 3), true, sink.handler());
  s.receive(batch(3, 3), true, sink.handler());   // second early copy: ignored, uncounted
  s.receive(batch(66, 9), true, sink.handler());  // 65 ahead: ignored, uncounted
  EXPECT_EQ(s.heldCount(), 1);
  s.receive(batch(2, 2), false, sink.handler());
  EXPECT_EQ(sink.events, (std::vector<std::string>{"k1", "k2", "k3"}));
  InputSequencer::Statistics expected;
  expected.batchesApplied = 3;
  expected.batchesHeld = 1;
  EXPECT_EQ(s.statistics(), expected);
  // Unnumbered batches go straight through and count nowhere.
  s.receive(InputBatch{std::nullopt, {key(7)}}, false, sink.handler());
  EXPECT_EQ(sink.events.back(), "k7");
  EXPECT_EQ(s.statistics(), expected);
}

TEST(InputSequencerTest, PointerStateWaitsForItsBatch) {
  InputSequencer s;
  Sink sink;
  for (uint32_t n = 1; n <= 4; ++n) s.receive(batch(n, static_cast<uint16_t>(n)), false, sink.handler());
  s.receive(relative(1, 64, 0, 5), sink.handler());
  s.receive(relative(2, 128, 0, 5), sink.handler());  // newer: replaces the waiting one
  EXPECT_EQ(sink.events.size(), 4u);
  s.receive(batch(5, 5), false, sink.handler());
  EXPECT_EQ(sink.events, (std::vector<std::string>{"k1", "k2", "k3", "k4", "k5", "r2.000000,0.000000"}));
  EXPECT_EQ(s.statistics().pointersWaited, 1);
  // Stale or repeated states are dropped.
  s.receive(relative(2, 500, 0), sink.handler());
  s.receive(relative(1, 500, 0), sink.handler());
  EXPECT_EQ(s.statistics().pointersDropped, 2);
  // Same totals: applied, no motion.
  s.receive(relative(3, 128, 0), sink.handler());
  EXPECT_EQ(s.statistics().pointersApplied, 2);
  EXPECT_EQ(sink.events.size(), 6u);
}

TEST(InputSequencerTest, NumbersAndTotalsWrap) {
  struct Case {
    const char* name;
    int32_t from;
    int32_t to;
    const char* event;
  };
  const Case cases[] = {
      {"past 2^31 upwards", INT32_MAX - 63, INT32_MIN + 64, "r2.000000,0.000000"},
      {"past 2^31 downwards", INT32_MIN + 32, INT32_MAX - 31, "r-1.000000,0.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputSequencer s;
    Sink sink;
    s.receive(relative(1, c.from, 0), sink.handler());
    s.receive(relative(2, c.to, 0), sink.handler());
    EXPECT_EQ(sink.events.back(), c.event);
  }
  // Batch numbers across 2^32.
  InputSequencer s;
  Sink sink;
  s.reset();
  s.receive(batch(0xFFFFFFFF, 1), false, sink.handler());
  s.receive(batch(1, 3), true, sink.handler());
  s.receive(batch(0, 2), true, sink.handler());
  EXPECT_EQ(sink.events, (std::vector<std::string>{"k1", "k2", "k3"}));
  EXPECT_EQ(s.nextBatch(), 2u);
}

// A viewer that resumes with a fresh splitter numbers from 1 again; without
// a reset its batches would all read as duplicates.
TEST(InputSequencerTest, ResetTakesARestartedNumbering) {
  InputSequencer s;
  Sink sink;
  for (uint32_t n = 1; n <= 100; ++n) s.receive(batch(n, 0), false, sink.handler());
  s.receive(relative(900, 6400, 0), sink.handler());
  InputSequencer kept = s;
  kept.receive(batch(1, 1), false, sink.handler());
  EXPECT_EQ(kept.statistics().duplicateBatches, 1);

  s.reset();
  sink.events.clear();
  s.receive(batch(2, 2), true, sink.handler());   // datagram before the stream: dropped
  s.receive(batch(1, 1), false, sink.handler());
  s.receive(batch(2, 2), false, sink.handler());
  // Pointer numbering restarted too; the first state sets the totals.
  s.receive(relative(1, 64, 0, 2), sink.handler());
  s.receive(relative(2, 128, 0, 2), sink.handler());
  EXPECT_EQ(sink.events, (std::vector<std::string>{"k1", "k2", "r1.000000,0.000000"}));
  EXPECT_EQ(s.statistics().pointersDropped, 0);
}

TEST(InputSequencerTest, ResetDoesNotStallAViewerThatKeptItsNumbering) {
  InputSequencer s;
  Sink sink;
  for (uint32_t n = 1; n <= 500; ++n) s.receive(batch(n, 0), false, sink.handler());
  s.receive(relative(6, 640'000, 0), sink.handler());
  s.reset();
  sink.events.clear();
  s.receive(batch(502, 2), true, sink.handler());
  s.receive(relative(7, 640'064, 0, 501), sink.handler());  // waits for batch 501
  s.receive(batch(501, 1), false, sink.handler());
  s.receive(batch(502, 2), false, sink.handler());
  s.receive(relative(8, 640'128, 0, 502), sink.handler());
  // No jump by the old total: only the motion after the reset moves.
  EXPECT_EQ(sink.events, (std::vector<std::string>{"k1", "k2", "r1.000000,0.000000"}));
}

// Batches from a real splitter, each sent on the ordered stream and as a
// datagram; the datagrams are lost, duplicated and reordered at random
// and interleaved with the stream: every batch is applied once, in order.
TEST(InputSequencerTest, RandomDuplicationAndReorderingAppliesEachBatchOnceInOrder) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    InputSplitter splitter(1200);
    struct Copy {
      bool fromDatagram;
      base::Bytes bytes;
    };
    std::vector<Copy> stream;
    std::vector<Copy> datagrams;
    constexpr int kBatches = 400;
    for (int n = 0; n < kBatches; ++n) {
      const InputEvent events[] = {key(static_cast<uint16_t>(n)), InputEvent{InputEvent::MouseRelative{1, 0}}};
      auto out = splitter.split(events);
      ASSERT_TRUE(out.streamFrame && out.batchDatagram);
      stream.push_back({false, *out.streamFrame});
      if (uniform(random) > 0.1) datagrams.push_back({true, *out.batchDatagram});
      if (uniform(random) < 0.2) datagrams.push_back({true, *out.batchDatagram});
      if (out.pointerDatagram) datagrams.push_back({true, *out.pointerDatagram});
    }
    // Datagrams move up to 40 places from where they were sent.
    for (size_t i = 0; i < datagrams.size(); ++i) {
      const size_t j = std::min(datagrams.size() - 1, i + static_cast<size_t>(uniform(random) * 40));
      std::swap(datagrams[i], datagrams[j]);
    }
    std::vector<Copy> arrivals;
    size_t si = 0, di = 0;
    while (si < stream.size() || di < datagrams.size()) {
      const bool takeStream = di == datagrams.size() || (si < stream.size() && uniform(random) < 0.3);
      arrivals.push_back(takeStream ? stream[si++] : datagrams[di++]);
    }

    InputSequencer s;
    std::vector<int> keys;
    float moved = 0;
    const auto handler = [&](const InputEvent& e) {
      if (const auto* k = std::get_if<InputEvent::Key>(&e.value)) keys.push_back(k->code);
      if (const auto* m = std::get_if<InputEvent::MouseRelative>(&e.value)) moved += m->dx;
    };
    for (const Copy& c : arrivals) {
      if (!c.fromDatagram) {
        auto b = InputBatch::decode(base::ByteView(c.bytes).subspan(4));
        ASSERT_TRUE(b.has_value());
        s.receive(*b, false, handler);
        continue;
      }
      auto d = Datagram::decode(c.bytes);
      ASSERT_TRUE(d.has_value());
      if (const auto* b = std::get_if<Datagram::InputBatch>(&d->value)) s.receive(InputBatch{b->seq, b->events}, true, handler);
      if (const auto* p = std::get_if<PointerState>(&d->value)) s.receive(*p, handler);
    }
    std::vector<int> expected(kBatches);
    for (int n = 0; n < kBatches; ++n) expected[static_cast<size_t>(n)] = n;
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(s.statistics().batchesApplied, kBatches);
    EXPECT_GT(s.statistics().batchesFromDatagram, 0);
    // Running totals lose no motion: stale pointer states are dropped, and
    // the newest one brings the total to everything the viewer moved.
    EXPECT_FLOAT_EQ(moved, static_cast<float>(kBatches));
  }
}

}  // namespace
}  // namespace halvern::media_transport
