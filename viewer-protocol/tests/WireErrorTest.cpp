/*
 * Checks the printable form of WireError: the case name, followed by its value in parentheses when
 * it carries one. The same text is then checked on an error produced by a real ByteReader failure.
 */
#include "viewer-protocol/WireError.hpp"

#include <gtest/gtest.h>

#include "base/Bytes.hpp"
#include "viewer-protocol/ByteReader.hpp"

namespace halvern::viewer_protocol {
namespace {

TEST(WireErrorTest, DescribesTheCaseAndItsValue) {
  struct Case {
    const char* name;
    WireError error;
    const char* text;
  };
  const Case cases[] = {
      {"unknown type", WireError::unknownType(9), "unknownType(9)"},
      {"invalid value", WireError::invalidValue("utf8"), "invalidValue(utf8)"},
      {"too large", WireError::tooLarge(70000), "tooLarge(70000)"},
      // No value: the bare case name.
      {"truncated", WireError::truncated(), "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.describe(), c.text);
  }
  // What a reader's failure prints.
  const base::Bytes one{1};
  // One byte cannot satisfy a request for two, so take must report truncation.
  ByteReader reader(one);
  auto taken = reader.take(2);
  // Fatal, because error() may only be read when no value is held.
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().describe(), "truncated");
}

}  // namespace
}  // namespace halvern::viewer_protocol
