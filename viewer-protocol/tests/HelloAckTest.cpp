/*
 * Checks how the acknowledgement of a hello, with its nested machine state and display records, is
 * read from JSON and written back. ackJson builds a complete message from fixed parts, so a row
 * states only what it changes. Rows compare the decoded optionals, since an absent value, null and
 * zero have different meanings.
 */
#include <gtest/gtest.h>

#include "viewer-protocol/HelloAck.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::parsed;
using testing_support::written;

const std::string kMacState =
    R"({"session":"consoleUser","screen":"awake","capture":"ok","input":"ok","pendingRestart":false})";
const std::string kHostCaps = R"({"hevc444Encode":false,"audio":true,"authRestart":false})";

// Both arguments are pasted in as raw JSON and must bring their own leading comma. An empty
// displays leaves the key out altogether, which differs from passing an empty list.
std::string ackJson(const std::string& displays, const std::string& extra = "") {
  return R"({"hostChainHeadHash":"","sessionID":"s","policy":"unattended","macState":)" + kMacState + displays +
         R"(,"hostCapabilities":)" + kHostCaps + extra + "}";
}

TEST(HelloAckTest, DisplaysAndTimeLimit) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    std::optional<int64_t> sessionEndsIn;
  };
  // displays must be present but may be empty. For sessionEndsIn, 0 is a limit of zero seconds
  // while null or a missing key means none, so code that tests the number for truth would confuse
  // the two. 1.5 is refused rather than rounded.
  const Case cases[] = {
      {"empty displays", ackJson(R"(,"displays":[])"), true, std::nullopt},
      {"no displays key", ackJson(""), false, std::nullopt},
      {"zero seconds is a limit", ackJson(R"(,"displays":[])", R"(,"sessionEndsIn":0)"), true, 0},
      {"null means no limit", ackJson(R"(,"displays":[])", R"(,"sessionEndsIn":null)"), true, std::nullopt},
      {"fractional seconds", ackJson(R"(,"displays":[])", R"(,"sessionEndsIn":1.5)"), false, std::nullopt},
      {"unknown policy", R"({"policy":"whenever"})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ack = HelloAck::fromJson(parsed(c.json));
    ASSERT_EQ(ack.has_value(), c.ok);
    if (ack) {
      EXPECT_TRUE(ack->displays.empty());
      EXPECT_EQ(ack->sessionEndsIn, c.sessionEndsIn);
      EXPECT_EQ(ack->trust, std::nullopt);
    }
  }
}

TEST(HelloAckTest, MacStateTexts) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<MacState> state;
  };
  // State texts must match exactly, case included, and an unknown one fails the whole record
  // instead of falling back to a default. A missing pendingRestart likewise isn't taken as false.
  const Case cases[] = {
      {"every last case",
       R"({"session":"fastUserSwitching","screen":"locked","capture":"stalled","input":"disabledByPolicy","pendingRestart":true})",
       MacState{MacState::Session::fastUserSwitching, MacState::Screen::locked, MacState::Capture::stalled,
                MacState::Input::disabledByPolicy, true}},
      {"unknown screen",
       R"({"session":"consoleUser","screen":"dimmed","capture":"ok","input":"ok","pendingRestart":false})",
       std::nullopt},
      {"screen in other case",
       R"({"session":"consoleUser","screen":"Awake","capture":"ok","input":"ok","pendingRestart":false})",
       std::nullopt},
      {"no pendingRestart", R"({"session":"consoleUser","screen":"awake","capture":"ok","input":"ok"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = MacState::fromJson(parsed(c.json));
    ASSERT_EQ(state.has_value(), c.state.has_value());
    if (state) {
      EXPECT_EQ(*state, *c.state);
      // Goes through the JSON value directly, without writing it as text first.
      EXPECT_EQ(MacState::fromJson(state->toJson()), state);
    }
  }
}

TEST(HelloAckTest, DisplayIdentifierRange) {
  struct Case {
    const char* id;
    bool ok;
  };
  // The id is pasted in unquoted, so "\"1\"" is a JSON string and is refused for its type. 1.0
  // passes because its value is whole, while -1 and 2^32 fall outside the 32-bit unsigned range.
  const Case cases[] = {{"0", true},   {"4294967295", true}, {"4294967296", false},
                        {"-1", false}, {"1.0", true},        {"\"1\"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto display = DisplayInfo::fromJson(parsed(
        std::string(R"({"id":)") + c.id + R"(,"name":"d","pixelWidth":0,"pixelHeight":0,"scale":0,"isMain":true})"));
    EXPECT_EQ(display.has_value(), c.ok);
  }
}

TEST(HelloAckTest, WrittenKeysAreSortedAndOptionalsOmitted) {
  // Fields not set here show their defaults in the expected text, such as the policy "unattended"
  // and a screen that is "awake". sessionEndsIn and trust are unset and leave no key behind, not
  // even null. Sorting applies inside nested objects too, and a whole scale is still written as
  // 1.0.
  HelloAck ack;
  ack.sessionID = "a/b";
  ack.displays = {{7, "Main", 1920, 1080, 1.0, true}};
  EXPECT_EQ(
      written(ack.toJson()),
      R"({"displays":[{"id":7,"isMain":true,"name":"Main","pixelHeight":1080,"pixelWidth":1920,"scale":1.0}],)"
      R"("hostCapabilities":{"audio":false,"authRestart":false,"hevc444Encode":false},"hostChainHeadHash":"",)"
      R"("macState":{"capture":"ok","input":"ok","pendingRestart":false,"screen":"awake","session":"consoleUser"},)"
      R"("policy":"unattended","sessionID":"a\/b"})");
}

}  // namespace
}  // namespace halvern::viewer_protocol
