/*
 * Pins the wire form of single input events, of unframed event lists and of length-prefixed
 * frames. Events go through encodeEvent and decodeEvent, and expected bytes are built by hand with
 * floatBits and concat, so the encoder is not checked against itself. The reader is the strict
 * side: it clamps coordinates and refuses malformed input, while the writer sends values unclamped
 * and fails only on size here. The last test covers the wrapping comparison of serial numbers.
 */
#include "viewer-protocol/InputEvent.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "viewer-protocol/SerialNewer.hpp"

namespace halvern::viewer_protocol {
namespace {

// A failed encode is recorded as a test failure but does not stop the caller, which then gets
// whatever the writer holds.
base::Bytes encodeEvent(const InputEvent& e) {
  ByteWriter w;
  auto ok = e.encode(w);
  EXPECT_TRUE(ok.has_value());
  return std::move(w).bytes();
}

// Reads one event and does not look at what is left over, so surplus bytes after the event go
// unnoticed here.
WireResult<InputEvent> decodeEvent(const base::Bytes& bytes) {
  ByteReader r(bytes);
  return InputEvent::decode(r);
}

// Lays the pattern out high byte first, the order floats have on the wire: 0x3F800000 gives 3F 80
// 00 00. Working from bits allows exact NaN and infinity inputs.
base::Bytes floatBits(uint32_t bits) {
  return {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits)};
}

// Joins the parts in order, so a table row can mix literal bytes with encoded floats.
base::Bytes concat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const base::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// All exponent bits set with a nonzero fraction is a NaN. The same exponent with a zero fraction,
// as in the next constant, is infinity.
const base::Bytes kNaN = floatBits(0x7FC00000);
const base::Bytes kInf = floatBits(0x7F800000);
const base::Bytes kOne = floatBits(0x3F800000);

// One hand-written row per event form, checked both ways. Text carries a two-byte length that
// counts UTF-8 bytes, not characters: the single letter é is sent as 0, 2, C3, A9. In the pointer
// row, the two 32-bit numbers are followed by motion kind 0 for absolute, then the buttons byte
// 0x11 and the two floats.
TEST(InputEventTest, ExactBytesAndRoundTrip) {
  struct Case {
    std::string name;
    InputEvent event;
    base::Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"key", InputEvent::Key{0x0024, true, ModifierFlags::command}, {1, 0x00, 0x24, 1, 0x00, 0x10, 0x00, 0x00}},
      // Unknown modifier bits are kept.
      {"key with all bits", InputEvent::Key{1, false, ModifierFlags{0xFFFFFFFF}}, {1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"text", InputEvent::Text{"\u00e9"}, {2, 0, 2, 0xC3, 0xA9}},
      {"empty text", InputEvent::Text{""}, {2, 0, 0}},
      {"mouse absolute", InputEvent::MouseAbsolute{1.0f, 0.0f}, concat({{3}, kOne, floatBits(0)})},
      {"mouse relative", InputEvent::MouseRelative{-1.0f, 1.0f}, concat({{4}, floatBits(0xBF800000), kOne})},
      {"button", InputEvent::Button{MouseButton::forward, true}, {5, 4, 1}},
      {"scroll", InputEvent::Scroll{1.0f, 0.0f, ScrollPhase::mayBegin, ScrollPhase::ended, true},
       concat({{6}, kOne, floatBits(0), {5, 3, 1}})},
      {"release all", InputEvent::ReleaseAll{}, {7}},
      {"pointer", PointerState{1, 2, 0x11, PointerState::AbsoluteMotion{1.0f, 1.0f}},
       concat({{8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0x11}, kOne, kOne})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeEvent(c.event), c.bytes);
    auto back = decodeEvent(c.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().describe();
    EXPECT_EQ(*back, c.event);
  }
}

// Absolute positions are clamped to 0 through 1, relative moves and scroll amounts to plus or
// minus 16384. Since clamping happens on reading, an out-of-range event does not round-trip to
// itself, so the table holds a sent and a received value.
TEST(InputEventTest, ReaderClampsAndWriterDoesNot) {
  struct Case {
    std::string name;
    InputEvent sent;
    InputEvent received;
  };
  const std::vector<Case> cases = {
      {"absolute", InputEvent::MouseAbsolute{1.5f, -0.25f}, InputEvent::MouseAbsolute{1.0f, 0.0f}},
      {"absolute negative zero", InputEvent::MouseAbsolute{-0.0f, 0.5f}, InputEvent::MouseAbsolute{0.0f, 0.5f}},
      {"relative", InputEvent::MouseRelative{20000, -20000}, InputEvent::MouseRelative{16384, -16384}},
      {"scroll", InputEvent::Scroll{-1e30f, 16385, ScrollPhase::changed, ScrollPhase::none, false},
       InputEvent::Scroll{-16384, 16384, ScrollPhase::changed, ScrollPhase::none, false}},
      {"pointer absolute", PointerState{1, 1, 0, PointerState::AbsoluteMotion{2, -3}},
       PointerState{1, 1, 0, PointerState::AbsoluteMotion{1, 0}}},
      // Relative totals have no limit.
      {"pointer relative extremes", PointerState{1, 1, 0xFF, PointerState::RelativeMotion{INT32_MIN, INT32_MAX}},
       PointerState{1, 1, 0xFF, PointerState::RelativeMotion{INT32_MIN, INT32_MAX}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Bytes bytes = encodeEvent(c.sent);
    auto back = decodeEvent(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().describe();
    EXPECT_EQ(*back, c.received);
    // Negative zero compares equal to zero, so the equality check above cannot tell them apart.
    // The sign bit has to be tested directly.
    if (const auto* abs = std::get_if<InputEvent::MouseAbsolute>(&back->value)) {
      EXPECT_FALSE(std::signbit(abs->x));
    }
    // The writer sends the values as held.
    EXPECT_EQ(encodeEvent(c.sent).size(), bytes.size());
    // Bytes 1 to 4 hold x, right after the type code. For the 1.5 case they must be 3F C0 00 00,
    // the bits of 1.5 and not of the clamped 1.0.
    if (const auto* abs = std::get_if<InputEvent::MouseAbsolute>(&c.sent.value)) {
      EXPECT_EQ(base::Bytes(bytes.begin() + 1, bytes.begin() + 5), floatBits(std::bit_cast<uint32_t>(abs->x)));
    }
  }
}

// Errors are compared whole, with their text, so rewording a message in the decoder breaks these
// rows.
TEST(InputEventTest, DecodeRefusesMalformedEvents) {
  struct Case {
    std::string name;
    base::Bytes bytes;
    WireError error;
  };
  const WireError nonFinite = WireError::invalidValue("non-finite input value");
  // Enumerated values are refused just past their last member: button 5, scroll phase 6, pointer
  // kind 2. Booleans must be exactly 0 or 1. In the bad UTF-8 row, C3 opens a two-byte character
  // but 28 cannot continue it.
  const std::vector<Case> cases = {
      {"nothing", {}, WireError::truncated()},
      {"code 0", {0}, WireError::unknownType(0)},
      {"code 9", {9}, WireError::unknownType(9)},
      {"key bad bool", {1, 0, 1, 2, 0, 0, 0, 0}, WireError::invalidValue("bool 2")},
      {"key short", {1, 0, 1, 1, 0, 0, 0}, WireError::truncated()},
      {"text bad utf8", {2, 0, 2, 0xC3, 0x28}, WireError::invalidValue("utf8")},
      {"text short", {2, 0, 3, 'a'}, WireError::truncated()},
      {"absolute nan", concat({{3}, kNaN, kOne}), nonFinite},
      {"absolute inf y", concat({{3}, kOne, kInf}), nonFinite},
      {"relative nan dx", concat({{4}, kNaN, kOne}), nonFinite},
      // dx is checked before dy is read: a NaN dx with dy missing is still non-finite.
      {"relative nan dx without dy", concat({{4}, kNaN}), nonFinite},
      {"button 5", {5, 5, 1}, WireError::invalidValue("button 5")},
      {"button bad bool", {5, 0, 7}, WireError::invalidValue("bool 7")},
      {"scroll phase 6", concat({{6}, kOne, kOne, {6, 0, 0}}), WireError::invalidValue("scroll phase")},
      {"scroll momentum 6", concat({{6}, kOne, kOne, {0, 6, 0}}), WireError::invalidValue("scroll phase")},
      {"scroll nan dy", concat({{6}, kOne, kNaN, {0, 0, 0}}), nonFinite},
      {"scroll bad continuous", concat({{6}, kOne, kOne, {0, 0, 2}}), WireError::invalidValue("bool 2")},
      {"pointer inf y", concat({{8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0}, kOne, kInf}), nonFinite},
      {"pointer kind 2", concat({{8, 0, 0, 0, 1, 0, 0, 0, 2, 2, 0}, kOne, kOne}),
       WireError::invalidValue("pointer kind 2")},
      // Kind 0 followed by only 7 more bytes.
      {"pointer short", {8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, WireError::truncated()},
      {"pointer without buttons", {8, 0, 0, 0, 1, 0, 0, 0, 2, 0}, WireError::truncated()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = decodeEvent(c.bytes);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), c.error);
  }
}

// The size has to be checked before the type code is written. Otherwise a refused event would
// leave stray bytes in a writer that may already hold good events.
TEST(InputEventTest, OversizedTextFailsAndWritesNothing) {
  ByteWriter w;
  auto ok = InputEvent{InputEvent::Text{std::string(65536, 'x')}}.encode(w);
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error(), WireError::tooLarge(65536));
  EXPECT_EQ(w.size(), 0u);
  // 30,000 three-byte characters count as 90,000 bytes.
  std::string wide;
  for (int i = 0; i < 30000; ++i) wide += "\u20ac";
  EXPECT_EQ(InputEvent{InputEvent::Text{wide}}.encode(w).error(), WireError::tooLarge(90000));
  EXPECT_TRUE(InputEvent{InputEvent::Text{std::string(65535, 'x')}}.encode(w).has_value());
  // The writer is shared by all three calls, so 1 + 2 + 65,535 also shows that the 90,000-byte
  // attempt left nothing behind.
  EXPECT_EQ(w.size(), 65538u);
}

TEST(InputEventTest, FramesAndUnframedBodies) {
  const std::vector<InputEvent> events{InputEvent::ReleaseAll{}, InputEvent::Button{MouseButton::left, true}};
  auto frame = InputEvent::frame(events);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(*frame, (base::Bytes{0, 0, 0, 4, 7, 5, 0, 1}));
  // decodeBatch takes the body alone, so the four length bytes are cut off first.
  auto back = InputEvent::decodeBatch(base::ByteView(*frame).subspan(4));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, events);
  EXPECT_EQ(InputEvent::frame({}).value(), (base::Bytes{0, 0, 0, 0}));

  // Body limit 1,048,576: 15 texts of 65,538 bytes and one of 65,506 fill it exactly.
  std::vector<InputEvent> big(16, InputEvent{InputEvent::Text{std::string(65535, 'x')}});
  // 65,503 characters plus 3 bytes of code and length make 65,506. With 15 × 65,538 = 983,070
  // before it, the body comes to 1,048,576.
  std::get<InputEvent::Text>(big.back().value).text.resize(65503);
  auto full = InputEvent::frame(big);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->size(), 4u + 1048576);
  // 0x00100000 is 1,048,576: the prefix holds the body length, and the limit does not count the
  // prefix's own four bytes.
  EXPECT_EQ(base::Bytes(full->begin(), full->begin() + 4), (base::Bytes{0x00, 0x10, 0x00, 0x00}));
  // One more character puts the body a single byte over, which fixes the limit as inclusive.
  std::get<InputEvent::Text>(big.back().value).text.resize(65504);
  EXPECT_EQ(InputEvent::frame(big).error(), WireError::tooLarge(1048577));
}

// The comparison follows the distance from b forward to a, modulo 2^32. From 4294967295 to 0 is
// one step, so 0 is newer. Distances 1 through 2^31 - 1 count as newer, and equal numbers do not.
TEST(InputEventTest, SerialNewerWraps) {
  struct Case {
    uint32_t a, b;
    bool newer;
  };
  const std::vector<Case> cases = {
      {0, 4294967295u, true}, {4294967295u, 0, false}, {5, 5, false}, {6, 5, true},
      // Exactly 2^31 apart: neither is newer.
      {0, 0x80000000u, false}, {0x80000000u, 0, false}, {0x7FFFFFFFu, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(serialNewer(c.a, c.b), c.newer);
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
