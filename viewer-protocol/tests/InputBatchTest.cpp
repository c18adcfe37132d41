/*
 * Pins the byte form of InputBatch in both directions: an optional sequence number, marked by a
 * leading 9, followed by events back to back. The same case table drives encoded and decode, and
 * the later tests cover refused input, the framed form and the size limits.
 */
#include "viewer-protocol/InputBatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::viewer_protocol {
namespace {

TEST(InputBatchTest, BinaryForms) {
  struct Case {
    std::string name;
    InputBatch batch;
    base::Bytes bytes;
  };
  // The sequence number goes out high byte first: 0xA0B0C0D0 becomes 9, A0, B0, C0, D0. Without
  // one there is no marker at all, so an empty batch is zero bytes, and that also decodes.
  const std::vector<Case> cases = {
      {"with seq", {1, {InputEvent::ReleaseAll{}}}, {9, 0, 0, 0, 1, 7}},
      {"without seq", {std::nullopt, {InputEvent::ReleaseAll{}}}, {7}},
      {"empty", {std::nullopt, {}}, {}},
      {"seq alone", {0xA0B0C0D0, {}}, {9, 0xA0, 0xB0, 0xC0, 0xD0}},
      {"two events", {std::nullopt, {InputEvent::Button{MouseButton::right, false}, InputEvent::ReleaseAll{}}},
       {5, 1, 0, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.batch.encoded();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.bytes);
    auto back = InputBatch::decode(c.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().describe();
    EXPECT_EQ(*back, c.batch);
  }
}

TEST(InputBatchTest, DecodeFailsWholeBatch) {
  struct Case {
    std::string name;
    base::Bytes bytes;
    WireError error;
  };
  const std::vector<Case> cases = {
      {"tag without seq", {9, 0, 0, 1}, WireError::truncated()},
      // The events before a cut-short last event are not returned.
      {"last event cut", {9, 0, 0, 0, 1, 7, 5, 0}, WireError::truncated()},
      // A 9 after the first byte is an event code, and none.
      {"tag inside the body", {7, 9, 0, 0, 0, 1}, WireError::unknownType(9)},
      {"bad event after good", {7, 5, 9, 1}, WireError::invalidValue("button 9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = InputBatch::decode(c.bytes);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), c.error);
  }
}

TEST(InputBatchTest, FrameAndEncodingFailures) {
  const InputBatch batch{3, {InputEvent::ReleaseAll{}}};
  // The length prefix counts the body without itself: 1 marker byte, 4 for the number and 1 event
  // make 6.
  EXPECT_EQ(batch.frame().value(), (base::Bytes{0, 0, 0, 6, 9, 0, 0, 0, 3, 7}));
  const InputBatch tooLong{3, {InputEvent::Text{std::string(65536, 'a')}}};
  EXPECT_EQ(tooLong.encoded().error(), WireError::tooLarge(65536));
  EXPECT_EQ(tooLong.frame().error(), WireError::tooLarge(65536));
  // Sixteen full texts and the header: the body is above 1,048,576 bytes.
  const InputBatch big{3, std::vector<InputEvent>(16, InputEvent::Text{std::string(65535, 'a')})};
  // Each text takes 1 code byte, 2 length bytes and 65,535 characters, so 65,538. Sixteen of them
  // plus the 5-byte header give 1,048,613, and the error reports that total.
  EXPECT_EQ(big.frame().error(), WireError::tooLarge(5 + 16 * 65538));
}

}  // namespace
}  // namespace halvern::viewer_protocol
