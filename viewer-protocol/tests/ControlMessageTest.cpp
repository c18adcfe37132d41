/*
 * Tests how a ControlMessage maps to a JSON object and back, apart from the codec's framing and
 * text checks. A message is an object with one case name as its key; the value holds labelled
 * members, or an unlabelled payload under "_0", or nothing. Fixed tables pin the exact text and
 * the accepted and refused inputs, and then samples and random messages of each case make the
 * round trip. The remaining tests cover equality, descriptions and the lookup of case names.
 */
#include <gtest/gtest.h>

#include <string>

#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/tests/ControlMessageSamples.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::parsed;
using testing_support::written;
using M = ControlMessage;

// Parses the text first and then reads the message from the JSON value, so the inputs in these
// tests are well-formed JSON and a failure comes from the mapping.
base::JsonResult<ControlMessage> read(std::string_view text) { return ControlMessage::fromJson(parsed(text)); }

TEST(ControlMessageTest, ShapesOfTheCaseObject) {
  struct Case {
    const char* name;
    ControlMessage message;
    const char* json;
  };
  // Each row is checked in both directions, so the text must be exactly what the writer produces:
  // sorted keys, no spaces, an escaped solidus and 10.0 with its fraction. The seq
  // 18446744073709551615 is the largest 64-bit unsigned value, while bytes is signed and may be
  // -1.
  const Case cases[] = {
      {"no payload", M::pause{}, R"({"pause":{}})"},
      {"labelled bool", M::approvalResult{true}, R"({"approvalResult":{"approved":true}})"},
      {"labelled integer", M::clipboardRequest{7}, R"({"clipboardRequest":{"seq":7}})"},
      {"labelled reason", M::sessionEnd{SessionEndReason::lockNotConfirmed},
       R"({"sessionEnd":{"reason":"lockNotConfirmed"}})"},
      {"absent optionals left out", M::clipboardOffer{{}, std::nullopt, std::nullopt},
       R"({"clipboardOffer":{"types":[]}})"},
      {"present optionals", M::clipboardOffer{{"a/b"}, 18446744073709551615u, -1},
       R"({"clipboardOffer":{"bytes":-1,"seq":18446744073709551615,"types":["a\/b"]}})"},
      {"unlabelled payload", M::audioControl{{true, false}},
       R"({"audioControl":{"_0":{"enabled":true,"playOnMac":false}}})"},
      {"audio config in key order", M::audioConfig{{true, "opus", 48000, 2, 10.0, 5, true, false}},
       R"({"audioConfig":{"_0":{"available":true,"canSilenceMac":false,"channels":2,"codec":"opus","epoch":5,)"
       R"("frameMillis":10.0,"playingOnMac":true,"sampleRate":48000}}})"},
      {"clipboard chunk", M::clipboardText{{1, 0, 2, "x"}},
       R"({"clipboardText":{"_0":{"count":2,"index":0,"seq":1,"text":"x"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.message.toJson()), c.json);
    auto back = read(c.json);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, c.message);
  }
}

TEST(ControlMessageTest, ReadingCountsOnlyCaseNames) {
  struct Case {
    const char* json;
    // Holds the message to compare with when the read succeeds.
    std::optional<ControlMessage> expected;  // nothing: the read fails
    const char* description;                 // of the failure, where it is fixed
  };
  // Reading counts the members whose key is a case name and needs exactly one.
  // {"pause":{},"extra":1} counts one and reads as pause; {"Pause":{}} counts none and
  // {"pause":{},"resume":{}} counts two, and both give the same error. An unknown reason is
  // refused for requestKeyframe but becomes error for sessionEnd. A null optional reads as absent.
  // The epoch has eight bits, so 255 is read and 256 is refused, while a clipboard index of -5 is
  // taken as it stands.
  const Case cases[] = {
      {R"({"pause":{}})", M::pause{}, ""},
      // A case without payload ignores the members of its object.
      {R"({"pause":{"x":1}})", M::pause{}, ""},
      {R"({"pause":{},"extra":1})", M::pause{}, ""},
      {R"({"extra":1,"pause":{},"more":[1,2]})", M::pause{}, ""},
      {R"({"pause":null})", std::nullopt, ""},
      {R"({"pause":true})", std::nullopt, ""},
      {R"({"pause":[]})", std::nullopt, ""},
      {R"({"pause":{},"resume":{}})", std::nullopt, "Invalid number of keys found, expected one."},
      {R"({})", std::nullopt, "Invalid number of keys found, expected one."},
      {R"({"Pause":{}})", std::nullopt, "Invalid number of keys found, expected one."},
      // Duplicate keys: the last one wins, so this is a single pause.
      {R"({"pause":{"a":1},"pause":{}})", M::pause{}, ""},
      {R"({"clipboardOffer":{"types":[]}})", M::clipboardOffer{}, ""},
      {R"({"clipboardOffer":{"types":[],"seq":null,"bytes":null}})", M::clipboardOffer{}, ""},
      {R"({"clipboardOffer":{"seq":1}})", std::nullopt, ""},
      {R"({"approvalResult":{}})", std::nullopt, ""},
      {R"({"approvalResult":{"approved":1}})", std::nullopt, ""},
      {R"({"hello":{}})", std::nullopt, ""},
      {R"({"clipboardRequest":{"seq":-1}})", std::nullopt, ""},
      {R"({"clipboardRequest":{"seq":1.5}})", std::nullopt, ""},
      {R"({"clipboardRequest":{"seq":18446744073709551615}})", M::clipboardRequest{UINT64_MAX}, ""},
      {R"({"requestKeyframe":{"reason":"frameLost","x":0}})", M::requestKeyframe{KeyframeReason::frameLost}, ""},
      {R"({"requestKeyframe":{"reason":"FrameLost"}})", std::nullopt, ""},
      {R"({"sessionEnd":{"reason":"brandNew"}})", M::sessionEnd{SessionEndReason::error}, ""},
      {R"({"sessionEnd":{"reason":0}})", std::nullopt, ""},
      {R"({"sessionEnd":{}})", std::nullopt, ""},
      {R"({"audioConfig":{"_0":{"available":true,"canSilenceMac":false,"channels":2,"codec":"opus","epoch":256,)"
       R"("frameMillis":10,"playingOnMac":true,"sampleRate":48000}}})",
       std::nullopt, ""},
      {R"({"audioConfig":{"_0":{"available":true,"canSilenceMac":false,"channels":2,"codec":"opus","epoch":255,)"
       R"("frameMillis":10,"playingOnMac":true,"sampleRate":48000}}})",
       M::audioConfig{{true, "opus", 48000, 2, 10.0, 255, true, false}}, ""},
      {R"({"audioConfig":{"_0":{"available":true,"canSilenceMac":false,"channels":2,"codec":"opus","epoch":5,)"
       R"("playingOnMac":true,"sampleRate":48000}}})",
       std::nullopt, ""},
      {R"({"clipboardText":{"_0":{"seq":1,"index":-5,"count":0,"text":""}}})", M::clipboardText{{1, -5, 0, ""}}, ""},
      {R"({"clipboardText":{"_0":{"seq":1,"index":0,"count":1,"text":5}}})", std::nullopt, ""},
      {R"([{"pause":{}}])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read(c.json);
    if (c.expected) {
      ASSERT_TRUE(r) << r.error().describe();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r);
      // Tests the first character, so rows with an empty description only have to fail, whatever
      // the error.
      if (*c.description) {
        EXPECT_EQ(r.error().kind, base::JsonError::Kind::typeMismatch);
        EXPECT_EQ(r.error().description, c.description);
      }
    }
  }
}

TEST(ControlMessageTest, MissingPayloadsNameTheirKey) {
  // An unlabelled payload is looked up under "_0", a labelled one under its own name, and the
  // error names the key that was missing.
  auto hello = read(R"({"hello":{}})");
  ASSERT_FALSE(hello);
  EXPECT_EQ(hello.error(), base::JsonError::keyNotFound("_0"));
  auto approval = read(R"({"approvalResult":{}})");
  ASSERT_FALSE(approval);
  EXPECT_EQ(approval.error(), base::JsonError::keyNotFound("approved"));
}

TEST(ControlMessageTest, EveryCaseReadsBackEqual) {
  const auto samples = testing_support::sampleMessages();
  // Must stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(samples.size(), ControlMessage::caseNames.size());
  testing_support::MessageGenerator generator(108);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(ControlMessage::caseNames[i]);
    // Ties the order of the variant's alternatives to the order of caseNames; a case inserted in
    // only one of them shows up here.
    EXPECT_EQ(samples[i].content.index(), i);
    EXPECT_EQ(samples[i].caseName(), ControlMessage::caseNames[i]);
    // Three messages per case: the fixed sample and two random ones. Asking for index i covers
    // each case, which drawing the case at random would not ensure.
    for (const auto& message : {samples[i], generator.message(i), generator.message(i)}) {
      const auto json = message.toJson();
      // Must stop the test if the object is empty, since the next line reads its first member.
      ASSERT_EQ(json.size(), 1u);
      EXPECT_EQ(json.begin().key(), ControlMessage::caseNames[i]);
      // Goes through text and not just the JSON value, so escapes and the digits of numbers are
      // tested as well.
      auto back = ControlMessage::fromJson(parsed(written(json)));
      ASSERT_TRUE(back) << back.error().describe();
      EXPECT_EQ(*back, message);
    }
  }
}

TEST(ControlMessageTest, EqualityComparesCaseAndPayload) {
  // The two configurations differ in frameMillis alone, so the comparison has to reach into the
  // payload.
  const AudioConfig ten{true, "opus", 48000, 2, 10.0, 0, true, false};
  AudioConfig twenty = ten;
  twenty.frameMillis = 20.0;
  EXPECT_EQ(ControlMessage(M::audioConfig{ten}), ControlMessage(M::audioConfig{ten}));
  EXPECT_NE(ControlMessage(M::audioConfig{ten}), ControlMessage(M::audioConfig{twenty}));
  EXPECT_EQ(ControlMessage(M::pause{}), ControlMessage(M::pause{}));
  EXPECT_NE(ControlMessage(M::pause{}), ControlMessage(M::resume{}));
  EXPECT_NE(ControlMessage(M::approvalResult{true}), ControlMessage(M::approvalResult{false}));
  // Two empty cases are different messages even though both carry nothing.
  EXPECT_NE(ControlMessage(M::pairCancel{}), ControlMessage(M::lockAndEnd{}));
}

TEST(ControlMessageTest, DescriptionNamesTheCaseWithoutPayloadText) {
  EXPECT_EQ(ControlMessage(M::sessionEnd{SessionEndReason::revoked}).describe(), "sessionEnd(revoked)");
  EXPECT_EQ(ControlMessage(M::requestKeyframe{KeyframeReason::resume}).describe(), "requestKeyframe(resume)");
  EXPECT_EQ(ControlMessage(M::pause{}).describe(), "pause");
  // The sample carries a ticket and device details; the description must show none of them and
  // consist of the case name only.
  const std::string hello = ControlMessage(M::hello{testing_support::sampleHello()}).describe();
  EXPECT_EQ(hello, "hello");
}

TEST(ControlMessageTest, CaseNamesAreExact) {
  for (auto name : ControlMessage::caseNames) EXPECT_TRUE(ControlMessage::isCaseName(name)) << name;
  // Near misses: another letter case, a trailing space, the payload key, and a name with one
  // letter too many. "a" sorts before the case names and "zzz" after them, which tries both ends
  // of an ordered search.
  for (auto name : {"", "Hello", "hello ", "_0", "helloack", "previewImages", "zzz", "a"})
    EXPECT_FALSE(ControlMessage::isCaseName(name)) << name;
}

}  // namespace
}  // namespace halvern::viewer_protocol
