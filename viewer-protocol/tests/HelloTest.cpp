/*
 * Checks how Hello and its nested ClientCapabilities are read from JSON and written back. Most
 * inputs are built by helperJson-style text assembly in helloJson, parsed by the strict layer
 * through parsed, and handed to Hello::fromJson, whose value or error is then compared. Wrong
 * types and unknown client kinds fail the read, while odd values of the right type pass through.
 * The later tests pin the feature list lookup, its equality, and the wire texts of the
 * enumerations.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "viewer-protocol/Hello.hpp"
#include "viewer-protocol/ProtocolFeature.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::parsed;
using testing_support::written;

// Leaves out decodes and features on purpose, so a Hello built on it shows how those two optional
// keys read when missing.
const std::string kCapabilities =
    R"({"hevc444Decode":false,"maxWidth":1920,"maxHeight":1080,"maxFPS":60,"displayScale":2,"opus":true})";

// The extra text lands after the capabilities object and before the closing brace, so it must be
// empty or start with a comma, as in ,"ticket":5. Kind is pasted between quotes without escaping,
// and capabilities must itself be a complete JSON value.
std::string helloJson(const std::string& extra, const std::string& kind = "iPhone",
                      const std::string& capabilities = kCapabilities) {
  return R"({"protocolVersion":1,"appVersion":"1.0","deviceID":"ab","chainHeadHash":"","clientKind":")" + kind +
         R"(","capabilities":)" + capabilities + extra + "}";
}

// Runs the same expectations on both spellings of absence: the key left out and the key set to
// null.
TEST(HelloTest, OptionalKeysMissingOrNullReadAsAbsent) {
  for (const std::string& extra :
       {std::string(), std::string(R"(,"resumeToken":null,"ticket":null,"device":null,"deviceProof":null)")}) {
    SCOPED_TRACE(extra);
    auto hello = Hello::fromJson(parsed(helloJson(extra)));
    ASSERT_TRUE(hello) << hello.error().describe();
    EXPECT_EQ(hello->resumeToken, std::nullopt);
    EXPECT_EQ(hello->ticket, std::nullopt);
    EXPECT_EQ(hello->device, std::nullopt);
    EXPECT_EQ(hello->deviceProof, std::nullopt);
    EXPECT_EQ(hello->capabilities.decodes, std::nullopt);
    EXPECT_EQ(hello->capabilities.features, std::nullopt);
    // Re-encoding leaves the absent keys out.
    const base::Json back = hello->toJson();
    for (const char* key : {"resumeToken", "ticket", "device", "deviceProof"}) EXPECT_FALSE(back.contains(key)) << key;
    EXPECT_FALSE(back["capabilities"].contains("decodes"));
    // Compares the whole read result, so a field lost in writing shows up even if it has no check
    // of its own above.
    EXPECT_EQ(Hello::fromJson(back), hello);
  }
}

// Each case breaks one thing and expects one error kind. The "version as text" document also lacks
// every other key, yet must report typeMismatch, so the version's type is judged before the
// missing keys are. A fraction such as 1.5 for maxWidth counts as valueOutOfRange, not as a wrong
// type.
TEST(HelloTest, ReadingFailures) {
  struct Case {
    const char* name;
    std::string json;
    base::JsonError::Kind kind;
  };
  const std::string noFps = R"({"hevc444Decode":false,"maxWidth":1920,"maxHeight":1080,"displayScale":2,"opus":true})";
  const Case cases[] = {
      {"client kind in other case", helloJson("", "iphone"), base::JsonError::Kind::dataCorrupted},
      {"client kind padded", helloJson("", "mac "), base::JsonError::Kind::dataCorrupted},
      {"capabilities without maxFPS", helloJson("", "mac", noFps), base::JsonError::Kind::keyNotFound},
      {"version as text", R"({"protocolVersion":"1"})", base::JsonError::Kind::typeMismatch},
      {"fractional maxWidth",
       helloJson("", "mac",
                 R"({"hevc444Decode":false,"maxWidth":1.5,"maxHeight":1,"maxFPS":1,"displayScale":2,"opus":true})"),
       base::JsonError::Kind::valueOutOfRange},
      {"ticket as number", helloJson(R"(,"ticket":5)"), base::JsonError::Kind::typeMismatch},
      {"device without kind", helloJson(R"(,"device":{"platform":"mac"})"), base::JsonError::Kind::keyNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hello = Hello::fromJson(parsed(c.json));
    ASSERT_FALSE(hello);
    EXPECT_EQ(hello.error().kind, c.kind) << hello.error().describe();
  }
  // The table compares kinds alone. This compares the whole error, which names the inner key
  // maxFPS.
  auto missing = Hello::fromJson(parsed(helloJson("", "mac", noFps)));
  EXPECT_EQ(missing.error(), base::JsonError::keyNotFound("maxFPS"));
}

// Reading checks types and the client kind but no ranges: a negative version, a zero width and
// empty texts all arrive as sent, so code that uses a Hello must do its own range checks. The
// unknown key is ignored.
TEST(HelloTest, NothingIsValidatedBeyondTypes) {
  auto hello = Hello::fromJson(parsed(
      R"({"protocolVersion":-7,"appVersion":"","deviceID":"","chainHeadHash":"","clientKind":"browser",)"
      R"("capabilities":{"hevc444Decode":true,"maxWidth":0,"maxHeight":-1,"maxFPS":0,"displayScale":-0.5,"opus":false,)"
      R"("decodes":[],"features":[]},"unknownKey":{"a":[1]}})"));
  ASSERT_TRUE(hello) << hello.error().describe();
  EXPECT_EQ(hello->protocolVersion, -7);
  EXPECT_EQ(hello->capabilities.maxHeight, -1);
  EXPECT_EQ(hello->capabilities.displayScale, -0.5);
  // An empty list stays a present, empty vector and does not turn into nullopt.
  EXPECT_EQ(hello->capabilities.decodes, std::vector<std::string>{});
}

// The lookup takes the optional list as it is: an absent list behaves like an empty one, matching
// is exact in letter case, and unknown words or repeats do no harm.
TEST(HelloTest, FeatureLists) {
  using Features = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    Features features;
    std::vector<ProtocolFeature> contained;
  };
  const Case cases[] = {
      {"absent", std::nullopt, {}},
      {"empty", std::vector<std::string>{}, {}},
      {"audio and an unknown word", std::vector<std::string>{"audio", "teleport"}, {ProtocolFeature::audio}},
      {"letter case matters", std::vector<std::string>{"Audio", "PREVIEW"}, {}},
      {"repeats change nothing",
       std::vector<std::string>{"preview", "preview", "timeLimit"},
       {ProtocolFeature::timeLimit, ProtocolFeature::preview}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Walks all features rather than just the listed ones, so a lookup that wrongly says yes fails
    // too.
    for (ProtocolFeature f : allCases<ProtocolFeature>) {
      const bool expected = std::find(c.contained.begin(), c.contained.end(), f) != c.contained.end();
      EXPECT_EQ(contains(c.features, f), expected) << toString(f);
    }
    // Unknown words survive a round trip.
    ClientCapabilities caps{false, 1, 1, 1, 1.0, false, std::nullopt, c.features};
    EXPECT_EQ(ClientCapabilities::fromJson(parsed(written(caps.toJson()))), caps);
  }
  // Pins the count and both ends of the declared order. Adding a feature, or moving the first or
  // last, has to be matched here.
  EXPECT_EQ(allCases<ProtocolFeature>.size(), 13u);
  EXPECT_EQ(toString(allCases<ProtocolFeature>[0]), "clipboardText");
  EXPECT_EQ(toString(allCases<ProtocolFeature>[12]), "preview");
}

// The lists are compared as sequences, not sets: the same two words swapped make two Hellos
// unequal, although contains would answer alike for both.
TEST(HelloTest, FeatureOrderMattersForEquality) {
  Hello a;
  a.capabilities.features = std::vector<std::string>{"audio", "preview"};
  Hello b = a;
  b.capabilities.features = std::vector<std::string>{"preview", "audio"};
  EXPECT_NE(a, b);
  b.capabilities.features = a.capabilities.features;
  EXPECT_EQ(a, b);
}

// Every kind must survive the trip to text and back, and reading is case-sensitive, so "ipad"
// gives nothing.
TEST(HelloTest, EnumerationTextsAreCaseNames) {
  for (ClientKind k : allCases<ClientKind>) EXPECT_EQ(fromWireText<ClientKind>(toString(k)), k);
  EXPECT_EQ(toString(ClientKind::iPhone), "iPhone");
  EXPECT_EQ(toString(ClientKind::iPad), "iPad");
  EXPECT_EQ(fromWireText<ClientKind>("ipad"), std::nullopt);
}

}  // namespace
}  // namespace halvern::viewer_protocol
