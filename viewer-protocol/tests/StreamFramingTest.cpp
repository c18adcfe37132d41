/*
 * Checks that framing puts a four-byte length, highest byte first, in front of an unchanged body,
 * and that it refuses a body over the limit with an error naming its size.
 */
#include <gtest/gtest.h>

#include <optional>

#include "viewer-protocol/StreamFraming.hpp"

namespace halvern::viewer_protocol {
namespace {

TEST(StreamFramingTest, LengthPrefixAndLimit) {
  struct Case {
    const char* name;
    std::size_t bodySize;
    std::optional<base::Bytes> head;  // the first four bytes; nothing: tooLarge
  };
  // The length counts the body without the prefix: 300 is 1 times 256 plus 44, hence 1 and 0x2C.
  const Case cases[] = {
      {"empty", 0, base::Bytes{0, 0, 0, 0}},
      {"one byte", 1, base::Bytes{0, 0, 0, 1}},
      {"300 bytes", 300, base::Bytes{0, 0, 1, 0x2C}},
      // The largest body is accepted; one byte more is refused.
      {"exactly the limit", 1'048'576, base::Bytes{0x00, 0x10, 0x00, 0x00}},
      {"one over the limit", 1'048'577, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Bytes body(c.bodySize);
    // Neighbouring bytes differ, so a body copied from a shifted position would not compare equal.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    auto frame = StreamFraming::frame(body);
    if (!c.head) {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error(), WireError::tooLarge(static_cast<int64_t>(c.bodySize)));
      continue;
    }
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), c.bodySize + 4);
    EXPECT_EQ(base::Bytes(frame->begin(), frame->begin() + 4), *c.head);
    EXPECT_EQ(base::Bytes(frame->begin() + 4, frame->end()), body);
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
