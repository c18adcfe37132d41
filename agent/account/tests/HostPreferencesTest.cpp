/*
 * Pins down how HostPreferences turns into JSON and back, and what a reset of its access switches
 * changes. A known setting of the wrong type makes decoding refuse the object, while null and an
 * unreadable restart time are tolerated. Encoding leaves out unset optional values and the two
 * flags that exist only in memory. Apart from the exact text of the encoded defaults, results are
 * compared as whole objects, so a setting that changes by accident fails too.
 */
#include "agent/account/HostPreferences.hpp"

#include <gtest/gtest.h>

#include "base/Json.hpp"

namespace halvern::agent::account {
namespace {

using host_control::PermissionStatus;

// An empty optional means the text was refused; accepted text without settings gives the defaults.
std::optional<HostPreferences> decodeText(std::string_view text) { return HostPreferences::decode(base::asBytes(text)); }

TEST(HostPreferencesTest, DecodesTolerantly) {
  struct Case {
    const char* name;
    const char* json;
    bool ok;
    std::function<void(HostPreferences&)> expect;  // changes from the defaults
  };
  // The largest display id is 2^32 - 1 = 4294967295. One more is refused, not wrapped round to 0.
  const Case cases[] = {
      {"empty object", "{}", true, [](HostPreferences&) {}},
      // The retired local-pause key: only false is remembered.
      {"local pause false", R"({"allowRemoteAccess": false})", true,
       [](HostPreferences& p) { p.droppedLocalPause = true; }},
      {"local pause true", R"({"allowRemoteAccess": true})", true, [](HostPreferences&) {}},
      {"local pause null", R"({"allowRemoteAccess": null})", true, [](HostPreferences&) {}},
      {"null keeps default", R"({"keepAwake": null})", true, [](HostPreferences&) {}},
      {"text for a bool", R"({"keepAwake": "yes"})", false, nullptr},
      {"granted", R"({"localNetwork": "granted"})", true,
       [](HostPreferences& p) { p.localNetwork = PermissionStatus::granted; }},
      {"unknown status text", R"({"localNetwork": "maybe"})", false, nullptr},
      // An unreadable restart time is dropped, nothing else.
      {"text restart time", R"({"remoteRestart": true, "lastRemoteRestart": "soon"})", true,
       [](HostPreferences& p) { p.remoteRestart = true; }},
      // Display ids: whole numbers from 0 to 2^32 - 1.
      {"display max", R"({"selectedDisplay": 4294967295})", true,
       [](HostPreferences& p) { p.selectedDisplay = 4294967295u; }},
      {"display too big", R"({"selectedDisplay": 4294967296})", false, nullptr},
      {"display negative", R"({"selectedDisplay": -1})", false, nullptr},
      {"display fraction", R"({"selectedDisplay": 1.5})", false, nullptr},
      {"email", R"({"lastAccountEmail": "a@b.example"})", true,
       [](HostPreferences& p) { p.lastAccountEmail = "a@b.example"; }},
      {"email number", R"({"lastAccountEmail": 3})", false, nullptr},
      {"array", "[]", false, nullptr},
      {"truncated", R"({"keepAwake": tr)", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decodeText(c.json);
    // A wrong outcome ends the whole test here, which also keeps *got from being read when it is
    // empty.
    ASSERT_EQ(got.has_value(), c.ok);
    // Refused cases carry a null expect, and calling an empty std::function throws, so they stop
    // here.
    if (!c.ok) continue;
    HostPreferences want;
    c.expect(want);
    EXPECT_EQ(*got, want);
  }
}

TEST(HostPreferencesTest, EncodesDefaultsWithTheEightPlainKeys) {
  const auto bytes = HostPreferences{}.encode();
  // The text is compared byte for byte, so key order and spacing count. The display, the email and
  // the restart time are unset and get no key at all, not a null.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            R"({"browserAccess":false,"localNetwork":"unknown","keepAwake":true,"keepAwakeOnBattery":false,)"
            R"("startAtLogin":true,"accessRequests":true,"askBeforeConnecting":false,"remoteRestart":false})");
}

TEST(HostPreferencesTest, RoundTripsExceptTheFlags) {
  HostPreferences p;
  p.browserAccess = true;
  p.localNetwork = PermissionStatus::missing;
  p.selectedDisplay = 7;
  p.keepAwake = false;
  p.lastAccountEmail = "owner@example.com";
  // The quarter is exact in binary, so equality can be asked for after the trip through text.
  p.lastRemoteRestart = 788918400.25;
  p.accessSwitchesReset = true;
  p.droppedLocalPause = true;
  auto back = HostPreferences::decode(p.encode());
  ASSERT_TRUE(back);
  // Neither flag is written, so the decoded value has both at false and the original must be
  // brought in line.
  p.accessSwitchesReset = false;
  p.droppedLocalPause = false;
  EXPECT_EQ(*back, p);
  const auto bytes = p.encode();
  const std::string text(bytes.begin(), bytes.end());
  // droppedLocalPause was true when this was encoded. Writing the retired key as false would raise
  // the flag again at the next decode.
  EXPECT_EQ(text.find("allowRemoteAccess"), std::string::npos);
}

TEST(HostPreferencesTest, ResetClosesOnlyTheAccessSwitches) {
  HostPreferences p;
  p.browserAccess = p.accessRequests = p.remoteRestart = true;
  p.keepAwake = false;
  p.selectedDisplay = 3;
  p.lastAccountEmail = "x@y";
  // Copied before the reset, so keepAwake, the display and the email have to come through
  // unchanged.
  HostPreferences want = p;
  p.resetAccessSwitches();
  want.browserAccess = want.accessRequests = want.remoteRestart = false;
  // This switch closes the other way round: asking first is the stricter setting, so the reset
  // turns it on.
  want.askBeforeConnecting = true;
  want.accessSwitchesReset = true;
  EXPECT_EQ(p, want);
}

}  // namespace
}  // namespace halvern::agent::account
