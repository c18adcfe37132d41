/*
 * Tests the JSON form of CursorShape, where the picture is base64 text and the hash an unsigned
 * 32-bit number, together with the inputs it refuses and its equality.
 */
#include <gtest/gtest.h>

#include "viewer-protocol/CursorShape.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::parsed;
using testing_support::written;

TEST(CursorShapeTest, JsonForm) {
  // The hash is the largest 32-bit value. Four picture bytes make one full base64 group and one
  // single byte, hence the two padding signs.
  const CursorShape shape{4294967295u, {0x89, 0x50, 0x4E, 0x47}, 0.5, 12.25, 2.0};
  const std::string json = written(shape.toJson());
  EXPECT_EQ(json, R"({"hash":4294967295,"hotX":0.5,"hotY":12.25,"png":"iVBORw==","scale":2.0})");
  EXPECT_EQ(CursorShape::fromJson(parsed(json)), shape);
  // An empty picture and integer-valued floats decode unchanged.
  auto empty = CursorShape::fromJson(parsed(R"({"hash":0,"png":"","hotX":0,"hotY":-3,"scale":1})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->png.empty());
  EXPECT_EQ(empty->hotY, -3.0);
}

TEST(CursorShapeTest, ReadingFailures) {
  // The first two hashes lie just outside 0 to 4294967295, and a single base64 character carries
  // six bits, too few for a byte.
  for (const char* json :
       {R"({"hash":-1,"png":"","hotX":0,"hotY":0,"scale":1})",
        R"({"hash":4294967296,"png":"","hotX":0,"hotY":0,"scale":1})",
        R"({"hash":1,"png":"i","hotX":0,"hotY":0,"scale":1})", R"({"hash":1,"png":"","hotX":"0","hotY":0,"scale":1})",
        R"({"hash":1,"png":"","hotX":0,"hotY":0})"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(CursorShape::fromJson(parsed(json)));
  }
}

TEST(CursorShapeTest, EqualityComparesPictureBytes) {
  const CursorShape a{1, {1, 2, 3}, 0, 0, 1};
  CursorShape b = a;
  EXPECT_EQ(a, b);
  b.png[2] = 4;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace halvern::viewer_protocol
