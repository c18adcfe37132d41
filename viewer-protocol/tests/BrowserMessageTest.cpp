/*
 * Checks the byte form of a browser message: one tag byte, then JSON for a control message (tag 1)
 * or packed events for an input batch (tag 2). Tables of handwritten bytes fix both directions and
 * the error expected for each bad input. Other tests set the same control messages against
 * ControlCodec, whose frames start with a length instead of a tag. Failures of the JSON writer and
 * of the binary writer both reach the caller of encoded().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "viewer-protocol/BrowserMessage.hpp"
#include "viewer-protocol/ControlCodec.hpp"
#include "viewer-protocol/tests/ControlMessageSamples.hpp"

namespace halvern::viewer_protocol {
namespace {

using M = ControlMessage;

// The result is one byte longer than rest, so an empty rest gives the tag alone.
base::Bytes tagged(uint8_t tag, std::string_view rest) {
  base::Bytes out(rest.size() + 1);
  out[0] = tag;
  std::copy(rest.begin(), rest.end(), out.begin() + 1);
  return out;
}

TEST(BrowserMessageTest, EncodedForms) {
  struct Case {
    const char* name;
    BrowserMessage message;
    base::Bytes bytes;
  };
  // In the input batch, 2 is the tag, 9 introduces the sequence number, 0 0 0 7 is that number in
  // big-endian order, and the last 7 is ReleaseAll. With neither number nor events, only the tag
  // remains.
  const Case cases[] = {
      {"control pause", BrowserMessage::control{M::pause{}}, tagged(1, R"({"pause":{}})")},
      {"control with a solidus", BrowserMessage::control{M::clipboardOffer{{"text/plain"}, std::nullopt, std::nullopt}},
       tagged(1, R"({"clipboardOffer":{"types":["text\/plain"]}})")},
      {"input batch", BrowserMessage::input{{7, {InputEvent::ReleaseAll{}}}}, {2, 9, 0, 0, 0, 7, 7}},
      {"empty input batch", BrowserMessage::input{{std::nullopt, {}}}, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.message.encoded();
    ASSERT_TRUE(bytes) << bytes.error().describe();
    EXPECT_EQ(*bytes, c.bytes);
    // Decoding starts from the table's bytes, not from the encoder's result, so a mistake shared
    // by both directions can't cancel out.
    auto back = BrowserMessage::decode(c.bytes);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, c.message);
  }
}

TEST(BrowserMessageTest, DecodeFailures) {
  struct Case {
    const char* name;
    base::Bytes bytes;
    ControlCodecError error;
  };
  // An empty message gives the same error as tag 0. The nesting case puts 33 arrays inside one
  // object, 34 levels in all.
  const Case cases[] = {
      {"empty", {}, WireError::unknownType(0)},
      {"tag 0", {0, '{', '}'}, WireError::unknownType(0)},
      {"tag 3", {3}, WireError::unknownType(3)},
      {"tag 255", {255, 1}, WireError::unknownType(255)},
      {"tag 1 alone", {1}, WireError::invalidValue("encoding")},
      {"tag 1 nested too deep", tagged(1, "{\"a\":" + std::string(33, '[') + std::string(33, ']') + "}"),
       WireError::invalidValue("nesting")},
      {"tag 1 unknown kind", tagged(1, R"({"later":{}})"), ControlDecodeError::unknownMessage("later")},
      {"tag 1 missing payload", tagged(1, R"({"hello":{}})"), base::JsonError::keyNotFound("_0")},
      // A length prefix is not part of a data-channel message.
      {"tag 1 with a frame header", base::Bytes{1, 0, 0, 0, 12, '{', '}'}, WireError::invalidValue("encoding")},
      {"tag 2 unknown event", {2, 0xEE}, WireError::unknownType(0xEE)},
      {"tag 2 truncated sequence number", {2, 9, 0, 0}, WireError::truncated()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = BrowserMessage::decode(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << r.error().describe();
  }
}

TEST(BrowserMessageTest, ControlMessagesHaveNoSizeLimit) {
  // Over the stream frame limit: the channel carries it, the stream would not.
  const M::clipboardText big{{1, 0, 1, std::string(1'100'000, 'q')}};
  EXPECT_FALSE(ControlCodec::encode(big));
  auto bytes = BrowserMessage(BrowserMessage::control{big}).encoded();
  ASSERT_TRUE(bytes);
  auto back = BrowserMessage::decode(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, BrowserMessage(BrowserMessage::control{big}));
}

TEST(BrowserMessageTest, EveryControlCaseTravels) {
  for (const auto& message : testing_support::sampleMessages()) {
    SCOPED_TRACE(message.describe());
    const BrowserMessage wrapped = BrowserMessage::control{message};
    auto bytes = wrapped.encoded();
    ASSERT_TRUE(bytes);
    auto frame = ControlCodec::encode(message);
    ASSERT_TRUE(frame);
    // The same JSON as on a stream, behind the tag instead of the length.
    EXPECT_EQ(base::Bytes(bytes->begin() + 1, bytes->end()), base::Bytes(frame->begin() + 4, frame->end()));
    auto back = BrowserMessage::decode(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, wrapped);
  }
}

TEST(BrowserMessageTest, EncodingFailuresPassThrough) {
  auto nan = BrowserMessage(BrowserMessage::control{M::cursorShape{{1, {}, std::nan(""), 0, 1}}}).encoded();
  ASSERT_FALSE(nan);
  // Stops the test before the next line reads through a null pointer.
  ASSERT_NE(nan.error().json(), nullptr);
  EXPECT_EQ(nan.error().json()->kind, base::JsonError::Kind::unwritable);
  // 70000 bytes are more than the 65535 a 16-bit length can state, and the error carries the
  // refused size.
  auto longText = BrowserMessage(BrowserMessage::input{{1, {InputEvent::Text{std::string(70000, 'x')}}}}).encoded();
  ASSERT_FALSE(longText);
  EXPECT_EQ(longText.error(), ControlCodecError(WireError::tooLarge(70000)));
}

}  // namespace
}  // namespace halvern::viewer_protocol
