/*
 * Feeds lists of input events to an InputSplitter and decodes the pieces it returns: a numbered
 * batch for the ordered stream, the same batch as a datagram when it fits, or a lone pointer
 * datagram for pure motion. The splitter carries batch numbers, pointer numbers and held buttons
 * from one split to the next, so the order of calls within a test matters. The last test passes
 * the output on to an InputSequencer to show that a failed batch leaves no gap in the numbering.
 */
#include "media-transport/InputSplitter.hpp"

#include <gtest/gtest.h>

#include "media-transport/InputSequencer.hpp"
#include "viewer-protocol/Datagram.hpp"
#include "viewer-protocol/InputBatch.hpp"

namespace halvern::media_transport {
namespace {

using viewer_protocol::Datagram;
using viewer_protocol::InputBatch;
using viewer_protocol::InputEvent;
using viewer_protocol::MouseButton;
using viewer_protocol::PointerState;

// A payload that does not decode fails the test but yields an empty batch, so the remaining checks
// still run.
InputBatch decodeBatch(const base::Bytes& payload) {
  auto b = InputBatch::decode(payload);
  EXPECT_TRUE(b.has_value());
  return b.value_or(InputBatch{});
}

// std::get throws if the datagram holds something other than a pointer state.
PointerState decodePointer(const base::Bytes& datagram) {
  auto d = Datagram::decode(datagram);
  EXPECT_TRUE(d.has_value());
  return std::get<PointerState>(d->value);
}

TEST(InputSplitterTest, CoalescesMotionAroundOtherEvents) {
  InputSplitter splitter(1200);
  const InputEvent events[] = {
      InputEvent{InputEvent::MouseAbsolute{0.1f, 0.2f}},
      InputEvent{InputEvent::MouseAbsolute{0.3f, 0.4f}},
      InputEvent{InputEvent::MouseRelative{1.5f, -2.0f}},
      InputEvent{InputEvent::Key{4, true, {}}},
  };
  const auto out = splitter.split(events);
  ASSERT_TRUE(out.batchPayload && out.streamFrame && out.batchDatagram);
  // The motion came before a key press, so it travels inside the batch to keep its place.
  EXPECT_FALSE(out.pointerDatagram);
  const InputBatch batch = decodeBatch(*out.batchPayload);
  EXPECT_EQ(batch.seq, 1u);
  ASSERT_EQ(batch.events.size(), 3u);
  // Of two absolute positions in a row only the newer is kept.
  EXPECT_EQ(batch.events[0], (InputEvent{PointerState{1, 0, 0, PointerState::AbsoluteMotion{0.3f, 0.4f}}}));
  // Relative motion is carried in 64ths: 1.5 x 64 = 96 and -2 x 64 = -128. Pointer states have
  // their own numbering, so this is number 2 within batch 1.
  EXPECT_EQ(batch.events[1], (InputEvent{PointerState{2, 0, 0, PointerState::RelativeMotion{96, -128}}}));
  EXPECT_EQ(batch.events[2], (InputEvent{InputEvent::Key{4, true, {}}}));
  EXPECT_EQ(*out.batchDatagram, *out.batchPayload);
  // The stream frame is the payload with 4 more bytes, which a reader must skip before decoding.
  EXPECT_EQ(out.streamFrame->size(), out.batchPayload->size() + 4);
}

TEST(InputSplitterTest, MotionAloneGoesAsAPointerDatagramRepeatedOnce) {
  InputSplitter splitter(1200);
  const InputEvent press[] = {InputEvent{InputEvent::Button{MouseButton::right, true}}};
  (void)splitter.split(press);
  const InputEvent move[] = {InputEvent{InputEvent::MouseRelative{0.5f, 0.25f}},
                             InputEvent{InputEvent::MouseRelative{0.5f, 0.25f}}};
  const auto out = splitter.split(move);
  EXPECT_FALSE(out.batchPayload || out.streamFrame || out.batchDatagram);
  ASSERT_TRUE(out.pointerDatagram);
  // Both moves add up to 1.0 and 0.5, which is 64 and 32 in 64ths. The state follows batch 1, the
  // press, and reports the right button as still held in bit 1.
  EXPECT_EQ(decodePointer(*out.pointerDatagram), (PointerState{1, 1, 0b10, PointerState::RelativeMotion{64, 32}}));
  EXPECT_TRUE(splitter.hasPendingRepeat());
  // The repeat is byte for byte the same datagram, so it keeps its number and a receiver can drop
  // the second copy.
  EXPECT_EQ(splitter.repeatPointer(), out.pointerDatagram);
  EXPECT_FALSE(splitter.repeatPointer());
  EXPECT_FALSE(splitter.hasPendingRepeat());
}

TEST(InputSplitterTest, LargeBatchGoesOnTheStreamOnly) {
  // 40 bytes cannot hold a text of 100 characters, so no datagram copy is made.
  InputSplitter splitter(40);
  const InputEvent events[] = {InputEvent{InputEvent::Text{std::string(100, 'x')}}};
  const auto out = splitter.split(events);
  EXPECT_TRUE(out.streamFrame && out.batchPayload);
  EXPECT_FALSE(out.batchDatagram);
}

TEST(InputSplitterTest, ButtonsFollowPressesAndReleaseAll) {
  struct Case {
    std::vector<InputEvent> events;
    uint8_t buttons;
  };
  const Case cases[] = {
      {{InputEvent{InputEvent::Button{MouseButton::left, true}}, InputEvent{InputEvent::Button{MouseButton::forward, true}}},
       0b10001},
      {{InputEvent{InputEvent::Button{MouseButton::left, false}}}, 0b10000},
      {{InputEvent{InputEvent::ReleaseAll{}}}, 0},
  };
  // Shared by the cases: forward, pressed in the first one, stays held (bit 4) when the second
  // releases left (bit 0).
  InputSplitter splitter(1200);
  for (const Case& c : cases) {
    (void)splitter.split(c.events);
    EXPECT_EQ(splitter.buttons(), c.buttons);
  }
}

// A batch that cannot be sent whole gives its number back: the next batch
// takes it, and the agent's sequencer applies that batch at once instead
// of waiting forever for the lost number.
TEST(InputSplitterTest, FailedBatchDoesNotUseUpItsNumber) {
  struct Case {
    const char* name;
    std::vector<InputEvent> events;
  };
  // One text of this length can still be encoded, so the second case fails only on its total, 17 x
  // 65,535 = 1,114,095 characters.
  const std::string longest(65'535, 'x');
  Case cases[] = {
      {"text too long to encode", {InputEvent{InputEvent::Text{std::string(70'000, 'x')}}}},
      {"batch over the stream frame limit", std::vector<InputEvent>(17, InputEvent{InputEvent::Text{longest}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The datagram limit of 2,097,152 bytes is above both batches, so it is not what makes them
    // fail.
    InputSplitter splitter(1 << 21);
    InputSequencer sequencer;
    std::vector<uint16_t> keys;
    const auto handler = [&](const InputEvent& e) {
      if (const auto* k = std::get_if<InputEvent::Key>(&e.value)) keys.push_back(k->code);
    };
    const auto send = [&](const InputSplitter::Output& out) {
      if (out.batchPayload) sequencer.receive(decodeBatch(*out.batchPayload), false, handler);
      if (out.pointerDatagram) sequencer.receive(decodePointer(*out.pointerDatagram), handler);
    };

    const InputEvent first[] = {InputEvent{InputEvent::Key{1, true, {}}}};
    send(splitter.split(first));
    // Motion at the end lets the failed split still produce a pointer datagram to check.
    c.events.push_back(InputEvent{InputEvent::MouseAbsolute{0.5f, 0.5f}});
    const auto failed = splitter.split(c.events);
    EXPECT_FALSE(failed.batchPayload || failed.streamFrame || failed.batchDatagram);
    ASSERT_TRUE(failed.pointerDatagram);
    // The motion follows the last batch that went out, not the lost one.
    EXPECT_EQ(decodePointer(*failed.pointerDatagram).afterBatch, 1u);
    EXPECT_EQ(splitter.batchSeq(), 1u);
    send(failed);

    const InputEvent next[] = {InputEvent{InputEvent::Key{2, true, {}}}};
    const auto out = splitter.split(next);
    ASSERT_TRUE(out.batchPayload);
    EXPECT_EQ(decodeBatch(*out.batchPayload).seq, 2u);
    send(out);
    EXPECT_EQ(keys, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(sequencer.heldCount(), 0);
    EXPECT_EQ(sequencer.statistics().pointersApplied, 1);
  }
}

}  // namespace
}  // namespace halvern::media_transport
