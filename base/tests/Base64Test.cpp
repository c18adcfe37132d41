/*
 * Checks Base64 against known pairs in both directions, then checks that decoding refuses near
 * misses and restores every byte value.
 */
#include "base/Base64.hpp"

#include <gtest/gtest.h>

namespace halvern::base {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string plain(c.plain);
    EXPECT_EQ(base64Encode(asBytes(plain)), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded), Bytes(plain.begin(), plain.end()));
  }
}

TEST(Base64Test, DecodingIsStrict) {
  // Missing or misplaced padding, whitespace, the URL-safe alphabet and stray bits. In "Zh==" the
  // h is 33, binary 100001, and its low four bits belong to no byte; the valid "Zg==" has 100000
  // there.
  const char* const bad[] = {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zh==", "Zm9=", "Zm9v-_==", "=Zm9"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(base64Decode(b));
  }
  const Bytes all = [] {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
  }();
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

}  // namespace
}  // namespace halvern::base
