/*
 * Checks the JSON of two stream records, the configuration and the request to start a stream. A
 * table of texts is read, and each one that is accepted is written again and must read back equal.
 * The configuration has one optional member, the display epoch, and its absence has to survive
 * that trip. One fixed record pins the exact written text.
 */
#include <gtest/gtest.h>

#include "viewer-protocol/StartStream.hpp"
#include "viewer-protocol/StreamConfig.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::parsed;
using testing_support::written;

// Only chroma is put in quotes here. The other two arguments are raw JSON members that must begin
// with a comma, or be empty to leave the member out.
std::string configJson(const std::string& chroma, const std::string& sets, const std::string& extra) {
  return R"({"displayID":1,"codec":"h264","chroma":")" + chroma + R"(","width":0,"height":0,"fps":0)" + sets + extra +
         "}";
}

TEST(StreamConfigTest, Reading) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    std::optional<uint8_t> epoch;
    std::size_t sets;
  };
  // The epoch must fit 0 to 255, so 256 and -1 fail; 0 is a present epoch, unlike null, which
  // reads as none. A list holding one empty string counts as one parameter set. The epoch and set
  // count of a refused row are not looked at.
  const Case cases[] = {
      {"no epoch", configJson("yuv420", R"(,"parameterSets":[])", ""), true, std::nullopt, 0},
      {"null epoch", configJson("yuv420", R"(,"parameterSets":[])", R"(,"displayEpoch":null)"), true, std::nullopt, 0},
      {"epoch 255", configJson("yuv444", R"(,"parameterSets":["AAEC","Zm9v"])", R"(,"displayEpoch":255)"), true, 255,
       2},
      {"epoch 0", configJson("yuv444", R"(,"parameterSets":[""])", R"(,"displayEpoch":0)"), true, 0, 1},
      {"epoch 256", configJson("yuv420", R"(,"parameterSets":[])", R"(,"displayEpoch":256)"), false, std::nullopt, 0},
      {"epoch -1", configJson("yuv420", R"(,"parameterSets":[])", R"(,"displayEpoch":-1)"), false, std::nullopt, 0},
      {"no parameter sets", configJson("yuv420", "", ""), false, std::nullopt, 0},
      {"set not base64", configJson("yuv420", R"(,"parameterSets":["AA=A"])", ""), false, std::nullopt, 0},
      {"set without padding", configJson("yuv420", R"(,"parameterSets":["AAE"])", ""), false, std::nullopt, 0},
      {"set url alphabet", configJson("yuv420", R"(,"parameterSets":["-_8="])", ""), false, std::nullopt, 0},
      {"chroma unknown", configJson("yuv422", R"(,"parameterSets":[])", ""), false, std::nullopt, 0},
      {"chroma in capitals", configJson("YUV420", R"(,"parameterSets":[])", ""), false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = StreamConfig::fromJson(parsed(c.json));
    ASSERT_EQ(config.has_value(), c.ok) << (config ? "" : config.error().describe());
    // A refused row ends here, as there is no record to inspect or write back.
    if (!config) continue;
    EXPECT_EQ(config->displayEpoch, c.epoch);
    EXPECT_EQ(config->parameterSets.size(), c.sets);
    EXPECT_EQ(config->codec, VideoCodec::h264);
    const base::Json back = config->toJson();
    // An absent epoch is left out rather than written as null, so the row that reads null does not
    // get the key back.
    EXPECT_EQ(back.contains("displayEpoch"), c.epoch.has_value());
    EXPECT_EQ(StreamConfig::fromJson(back), config);
  }
}

TEST(StreamConfigTest, Writing) {
  // The bytes FF EE give /+4= in Base64, which covers both characters that the URL alphabet
  // replaces; the slash is also escaped in the text. The empty second set must stay in the list as
  // an empty string.
  const StreamConfig config{4294967295u, VideoCodec::hevc, ChromaFormat::yuv444, 3840, 2160, 60, {{0xFF, 0xEE}, {}}, 7};
  EXPECT_EQ(written(config.toJson()),
            R"({"chroma":"yuv444","codec":"hevc","displayEpoch":7,"displayID":4294967295,"fps":60,"height":2160,)"
            R"("parameterSets":["\/+4=",""],"width":3840})");
}

TEST(StreamConfigTest, StartStreamNeedsEveryField) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Reading checks presence and type but not the sense of the bitrate: 0 and -20 are accepted. An
  // unknown member is ignored, and 0 does not pass for false.
  const Case cases[] = {
      {R"({"displayID":1,"maxBitrateKbps":0,"preferTextMode":false})", true},
      {R"({"displayID":1,"maxBitrateKbps":-20,"preferTextMode":true,"extra":null})", true},
      {R"({"displayID":1,"maxBitrateKbps":20000})", false},
      {R"({"displayID":1,"maxBitrateKbps":20000,"preferTextMode":0})", false},
      {R"({"displayID":-1,"maxBitrateKbps":20000,"preferTextMode":false})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto start = StartStream::fromJson(parsed(c.json));
    EXPECT_EQ(start.has_value(), c.ok);
    if (start) {
      EXPECT_EQ(StartStream::fromJson(start->toJson()), start);
    }
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
