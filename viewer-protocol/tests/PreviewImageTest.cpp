/*
 * Checks how a preview answer is built, written as JSON and read back. One factory makes answers
 * without an image and another makes answers with one, and their JSON is compared as exact text.
 * Reading is driven by tables that pair a JSON text with the failure or status it must give. Some
 * rows break two rules at once, to fix which check speaks first.
 */
#include <gtest/gtest.h>

#include "base/Base64.hpp"
#include "viewer-protocol/PreviewImage.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"
#include "viewer-protocol/tests/RecordReadCheck.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::parsed;
using testing_support::written;
using Status = PreviewImage::Status;

// Gives a quoted JSON string holding n bytes in Base64. Both sides of the size limit encode to the
// same length: 44,000 and 44,001 bytes each take 14,667 groups of four, or 58,668 characters, and
// differ only in padding. The limit rows therefore test the decoded size, not the length of the
// text.
std::string data(std::size_t n) { return "\"" + base::base64Encode(base::Bytes(n, 0x5A)) + "\""; }

TEST(PreviewImageTest, AnswerWithoutStillNeverClaimsOk) {
  const PreviewImage image = PreviewImage::answer(9, Status::ok);
  EXPECT_EQ(image.status, Status::failed);
  EXPECT_EQ(written(image.toJson()), R"({"seq":9,"status":"failed"})");
  // Busy passes through unchanged, while ok becomes failed, since reading refuses an ok answer
  // that has no image.
  EXPECT_EQ(PreviewImage::answer(9, Status::busy).status, Status::busy);
}

TEST(PreviewImageTest, StillCarriesEveryField) {
  // After the size come displayID 7, displayCount 2 and ageMillis 35. The bytes FF D8 are /9g= in
  // Base64, and the writer escapes the slash.
  const PreviewImage image = PreviewImage::still(2, "jpeg", 640, 480, 7, 2, 35, {0xFF, 0xD8});
  EXPECT_EQ(written(image.toJson()),
            R"({"ageMillis":35,"data":"\/9g=","displayCount":2,"displayID":7,"format":"jpeg","height":480,)"
            R"("seq":2,"status":"ok","width":640})");
  EXPECT_EQ(PreviewImage::fromJson(image.toJson()), image);
}

TEST(PreviewImageTest, ReadingChecksWhatAnAnswerCarries) {
  // The object is left open so that a row can add its own members; a row built on it must supply
  // the closing brace.
  const std::string ok = R"({"seq":1,"status":"ok","format":"jpeg",)";
  struct Case {
    const char* name;
    std::string json;
    const char* failure;  // empty: accepted
  };
  // Refused rows sit next to accepted ones to show the limit: width 640 passes and 641 fails,
  // displayCount 16 passes while 17 and 0 fail.
  const Case cases[] = {
      {"largest still", ok + R"("width":640,"height":480,"data":)" + data(44'000) + "}", ""},
      {"smallest still", R"({"seq":1,"status":"ok","format":"j","width":1,"height":1,"data":"AA=="})", ""},
      {"width 641", ok + R"("width":641,"height":480,"data":)" + data(10) + "}", "an ok preview names its image"},
      {"height 0", ok + R"("width":64,"height":0,"data":)" + data(10) + "}", "an ok preview names its image"},
      {"44,001 bytes", ok + R"("width":640,"height":480,"data":)" + data(44'001) + "}",
       "an ok preview names its image"},
      {"empty data", ok + R"("width":6,"height":4,"data":""})", "an ok preview names its image"},
      {"no data", ok + R"("width":6,"height":4})", "an ok preview names its image"},
      {"null data", ok + R"("width":6,"height":4,"data":null})", "an ok preview names its image"},
      {"no format", R"({"seq":1,"status":"ok","width":6,"height":4,"data":"AA=="})", "an ok preview names its image"},
      {"empty format", R"({"seq":1,"status":"ok","format":"","width":6,"height":4,"data":"AA=="})",
       "an ok preview names its image"},
      {"17-byte format", R"({"seq":1,"status":"ok","format":"jpegjpegjpegjpegj","width":6,"height":4,"data":"AA=="})",
       "an ok preview names its image"},
      {"no width", ok + R"("height":4,"data":"AA=="})", "an ok preview names its image"},
      {"displayCount 16", ok + R"("width":6,"height":4,"data":"AA==","displayCount":16})", ""},
      {"displayCount 17", ok + R"("width":6,"height":4,"data":"AA==","displayCount":17})", "displayCount out of range"},
      {"displayCount 0", ok + R"("width":6,"height":4,"data":"AA==","displayCount":0})", "displayCount out of range"},
      {"ageMillis 0", ok + R"("width":6,"height":4,"data":"AA==","ageMillis":0})", ""},
      {"negative ageMillis", ok + R"("width":6,"height":4,"data":"AA==","ageMillis":-1})", "negative ageMillis"},
      // The image check comes first.
      {"both wrong", ok + R"("width":641,"height":4,"data":"AA==","ageMillis":-1})", "an ok preview names its image"},
      {"busy with data", R"({"seq":1,"status":"busy","data":"AA=="})", "only an ok preview carries an image"},
      // Other fields of an answer without a still are taken as they come.
      {"busy with a size", R"({"seq":1,"status":"busy","width":9999,"displayCount":99,"ageMillis":-5})", ""},
      {"busy with null data", R"({"seq":1,"status":"busy","data":null})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper's ASSERT macros return only from the helper, so one bad row does not stop the
    // rows after it.
    testing_support::expectReadOutcome<PreviewImage>(c.json, c.failure);
  }
}

TEST(PreviewImageTest, StatusTexts) {
  struct Case {
    const char* json;
    std::optional<Status> status;  // nothing: the read fails
  };
  const Case cases[] = {
      {R"({"seq":1,"status":"noPermission"})", Status::noPermission},
      {R"({"seq":1,"status":"displayAsleep"})", Status::displayAsleep},
      // Unknown texts fall back; wrong JSON types do not.
      {R"({"seq":1,"status":"sleepy"})", Status::failed},
      {R"({"seq":1,"status":"OFF"})", Status::failed},
      {R"({"seq":1,"status":3})", std::nullopt},
      {R"({"seq":1})", std::nullopt},
      // An unknown text is not ok, so it must carry no image.
      {R"({"seq":1,"status":"sleepy","data":"AA=="})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = PreviewImage::fromJson(parsed(c.json));
    if (c.status) {
      // A failed ASSERT here leaves the whole test, which keeps the next line from reading the
      // status of a failed read.
      ASSERT_TRUE(r) << r.error().describe();
      EXPECT_EQ(r->status, *c.status);
    } else {
      EXPECT_FALSE(r);
    }
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
