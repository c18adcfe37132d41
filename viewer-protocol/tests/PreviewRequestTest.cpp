/*
 * Checks the rules a preview request must meet when read from JSON, its matching of format words,
 * and its exact written text. Broken size and format rules are reported as corrupt data with a
 * fixed description, so those rows go through the shared read check. Wrong types, missing keys and
 * numbers that do not fit have error kinds of their own and are compared by kind.
 */
#include <gtest/gtest.h>

#include "viewer-protocol/PreviewRequest.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"
#include "viewer-protocol/tests/RecordReadCheck.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::parsed;
using testing_support::written;

// The arguments are pasted in as raw JSON, not quoted or escaped, so a caller can pass a negative
// number or an empty list. A format list must bring its own brackets and quotes.
std::string requestJson(const std::string& width, const std::string& height, const std::string& formats) {
  return R"({"seq":3,"maxWidth":)" + width + R"(,"maxHeight":)" + height + R"(,"formats":)" + formats + "}";
}

TEST(PreviewRequestTest, ReadingChecksSizeAndFormats) {
  const std::string sixteen(16, 'f');
  std::string eightOfSixteen = "[";
  // The first word gets only an opening quote and later ones a comma before it, giving a list of
  // eight words without a trailing comma.
  for (int i = 0; i < 8; ++i) eightOfSixteen += (i ? ",\"" : "\"") + sixteen + "\"";
  eightOfSixteen += "]";
  struct Case {
    const char* name;
    std::string json;
    const char* failure;  // empty: accepted
  };
  // The accented words mix one-byte and two-byte characters: eight plus four times two is 16 bytes
  // and passes, nine plus eight is 17 and fails. The list itself may hold one to eight words.
  const Case cases[] = {
      {"edges of the size range", requestJson("4096", "1", R"(["jpeg"])"), ""},
      {"width 0", requestJson("0", "1", R"(["jpeg"])"), "preview size out of range"},
      {"width 4097", requestJson("4097", "1", R"(["jpeg"])"), "preview size out of range"},
      {"height negative", requestJson("10", "-1", R"(["jpeg"])"), "preview size out of range"},
      {"no formats", requestJson("10", "10", "[]"), "bad preview formats"},
      {"nine formats", requestJson("10", "10", R"(["a","b","c","d","e","f","g","h","i"])"), "bad preview formats"},
      {"17-byte word", requestJson("10", "10", "[\"" + std::string(17, 'x') + "\"]"), "bad preview formats"},
      {"empty word", requestJson("10", "10", R"(["jpeg",""])"), "bad preview formats"},
      // Eight words of 16 bytes each are at the limit; bytes, not characters, count.
      {"eight of sixteen bytes", requestJson("10", "10", eightOfSixteen), ""},
      {"16 bytes in 8 characters",
       requestJson("10", "10", "[\"" + std::string(8, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"]"), ""},
      {"17 bytes in 9 characters",
       requestJson("10", "10", "[\"" + std::string(9, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"]"),
       "bad preview formats"},
      // Size is checked before formats.
      {"both wrong", requestJson("0", "10", "[]"), "preview size out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::expectReadOutcome<PreviewRequest>(c.json, c.failure);
  }
}

TEST(PreviewRequestTest, TypesAreCheckedFirst) {
  struct Case {
    const char* json;
    base::JsonError::Kind kind;
  };
  // The second seq, 4294967296, is one more than the largest 32-bit unsigned value; the round trip
  // below uses that largest value and must succeed.
  const Case cases[] = {
      {R"({"seq":-1,"maxWidth":1,"maxHeight":1,"formats":["jpeg"]})", base::JsonError::Kind::valueOutOfRange},
      {R"({"seq":4294967296,"maxWidth":1,"maxHeight":1,"formats":["jpeg"]})", base::JsonError::Kind::valueOutOfRange},
      {R"({"seq":1,"maxWidth":1,"formats":["jpeg"]})", base::JsonError::Kind::keyNotFound},
      {R"({"seq":1,"maxWidth":1,"maxHeight":1,"formats":"jpeg"})", base::JsonError::Kind::typeMismatch},
      {R"({"seq":1,"maxWidth":1,"maxHeight":1,"formats":[1]})", base::JsonError::Kind::typeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = PreviewRequest::fromJson(parsed(c.json));
    // Stops the test if the read succeeded, because there would be no error to take the kind from.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

TEST(PreviewRequestTest, AcceptsExactWordsAndRoundTrips) {
  // The words differ in case on purpose: "jpeg" must not match "JPEG", and the prefix "pn" must
  // not match "png".
  const PreviewRequest request{4294967295u, 640, 480, {"JPEG", "png"}};
  EXPECT_FALSE(request.accepts("jpeg"));
  EXPECT_TRUE(request.accepts("JPEG"));
  EXPECT_TRUE(request.accepts("png"));
  EXPECT_FALSE(request.accepts("pn"));
  const std::string json = written(request.toJson());
  EXPECT_EQ(json, R"({"formats":["JPEG","png"],"maxHeight":480,"maxWidth":640,"seq":4294967295})");
  EXPECT_EQ(PreviewRequest::fromJson(parsed(json)), request);
}

}  // namespace
}  // namespace halvern::viewer_protocol
