/*
 * Pins the English sentences shown for power, startup and devices, and the way device descriptions
 * are read back from old phrases and loose JSON. Most tests are tables of input and exact text, so
 * a changed sentence has to be changed here too. Reading back depends on the labels: the tests
 * feed the labels DeviceWording makes into the DeviceInfo parser. One test installs its own
 * translation lookup and has to take it out again.
 */
#include <gtest/gtest.h>

#include "HostControl/DeviceWording.hpp"
#include "HostControl/HostLocalization.hpp"
#include "HostControl/PowerWording.hpp"

namespace halvern::host_control {
namespace {

using P = DeviceInfo::Platform;
using B = DeviceInfo::Browser;

// Leaves open only the four values the note is tested against; the other fields stay the same in
// every case.
PowerStatus status(PowerSource source, bool battery, bool keepAwake, bool keeping) {
  return {source, battery, keepAwake, false, keeping, SystemSetting::unknown, SystemSetting::unknown, true};
}

TEST(PowerWording, KeepAwakeNote) {
  struct Case {
    const char* name;
    PowerStatus status;
    bool reachable;
    std::optional<std::string> text;
  };
  // An unreachable Mac gets no note at all. Otherwise the wording follows whether the Mac is
  // really being kept awake, not just the switch: with the switch on but nothing held, a
  // plugged-in laptop gets the same text as with the switch off. A Mac without a battery gets the
  // plain sentence whatever power source it reports.
  const Case cases[] = {
      {"unreachable", status(PowerSource::adapter, false, true, true), false, std::nullopt},
      {"desktop reporting battery", status(PowerSource::battery, false, true, true), true,
       "This Mac stays awake so you can always connect."},
      {"laptop on battery kept awake", status(PowerSource::battery, true, true, true), true,
       "This Mac stays awake, even on battery."},
      {"laptop plugged in kept awake", status(PowerSource::adapter, true, true, true), true,
       "This Mac stays awake while plugged in."},
      {"laptop on battery may sleep", status(PowerSource::battery, true, true, false), true,
       "On battery, this Mac can sleep to save power. Plug it in to keep it available."},
      {"switch off", status(PowerSource::battery, true, false, false), true,
       "This Mac can sleep when you're not using it. You can't connect while it sleeps."},
      {"switch on, assertion not held, plugged in", status(PowerSource::adapter, true, true, false), true,
       "This Mac can sleep when you're not using it. You can't connect while it sleeps."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PowerWording::keepAwakeStatus(c.status, c.reachable), c.text);
  }
}

TEST(PowerWording, StartupStateAndAllTexts) {
  EXPECT_EQ(startupState(AgentService::enabled, false), StartupState::off);
  EXPECT_EQ(startupState(AgentService::enabled, true), StartupState::on);
  EXPECT_EQ(startupState(AgentService::notFound, true), StartupState::repairing);
  // A needed approval shows through even when the second argument is false, unlike an enabled
  // service, which then reads as off.
  EXPECT_EQ(startupState(AgentService::requiresApproval, false), StartupState::needsApproval);
  const auto all = PowerWording::allText();
  // The size is asserted first because front and back need a list that is not empty. Together with
  // those two texts it pins the length and both ends of the list.
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front(), "Keep this Mac awake for remote access");
  EXPECT_EQ(all.back(), "Setting things up again\u2026");
  EXPECT_EQ(std::find(all.begin(), all.end(), "Power"), all.end());
  EXPECT_NE(PowerWording::wakeForNetworkHint(true).find("Options\u2026"), std::string::npos);
}

TEST(DeviceWording, NamesDevices) {
  struct Case {
    DeviceInfo device;
    std::string label;
  };
  // An app label ignores the browser. For a browser, the value other reads the same as none, and
  // an unknown platform is called a device only when the browser has a name; without one the label
  // is just "A web browser".
  const Case cases[] = {
      {{DeviceInfo::Kind::app, P::linux, B::chrome}, "Halvern on a device"},
      {{DeviceInfo::Kind::app, P::iphone, std::nullopt}, "Halvern on iPhone"},
      {{DeviceInfo::Kind::browser, P::mac, B::chrome}, "Chrome on a Mac"},
      {{DeviceInfo::Kind::browser, P::other, B::edge}, "Edge on a device"},
      {{DeviceInfo::Kind::browser, P::windows, B::other}, "A web browser on a Windows PC"},
      {{DeviceInfo::Kind::browser, P::windows, std::nullopt}, "A web browser on a Windows PC"},
      {{DeviceInfo::Kind::browser, P::other, std::nullopt}, "A web browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DeviceWording::label(c.device), c.label);
  }
}

// The whole phrase is the key, so a translation can put the browser name last, as here. An empty
// answer means there is no entry, and the English text is used.
TEST(DeviceWording, TranslatedFormatGetsTheBrowserName) {
  HostLocalization::install([](std::string_view key, std::string_view) -> std::string {
    return key == "%@ on a Mac" ? "Mac\u2019te %@" : "";
  });
  EXPECT_EQ(DeviceWording::label({DeviceInfo::Kind::browser, P::mac, B::safari}), "Mac\u2019te Safari");
  EXPECT_EQ(DeviceWording::label({DeviceInfo::Kind::app, P::mac, std::nullopt}), "Halvern on Mac");  // no entry
  // The lookup is installed through a static call and would stay in place for later tests in the
  // same process.
  HostLocalization::install(nullptr);
}

TEST(DeviceInfo, ReadsOldPhrasesBack) {
  // Every English browser label whose platform is not "other" reads back.
  for (auto platform : {P::mac, P::iphone, P::ipad, P::windows, P::linux, P::android, P::chromeos}) {
    for (auto browser : {std::optional(B::chrome), std::optional(B::safari), std::optional(B::firefox),
                         std::optional(B::edge), std::optional(B::other), std::optional<B>()}) {
      const DeviceInfo device{DeviceInfo::Kind::browser, platform, browser};
      SCOPED_TRACE(DeviceWording::label(device));
      // The browser other comes back as none, since both give the label "A web browser on ..." and
      // the text cannot tell them apart.
      const DeviceInfo expected{DeviceInfo::Kind::browser, platform, browser == B::other ? std::nullopt : browser};
      EXPECT_EQ(DeviceInfo::fromLegacyBrowserName(DeviceWording::label(device)), expected);
    }
  }
  const DeviceInfo ipad{DeviceInfo::Kind::browser, P::ipad, B::safari};
  // Spaces and tabs around the phrase are dropped, but a newline is not. Everything else must
  // match exactly, including case and the lack of a full stop.
  EXPECT_EQ(DeviceInfo::fromLegacyBrowserName(" \tSafari on an iPad  "), ipad);
  EXPECT_EQ(DeviceInfo::fromLegacyBrowserName("Safari on an iPad."), std::nullopt);
  EXPECT_EQ(DeviceInfo::fromLegacyBrowserName("safari on an ipad"), std::nullopt);
  EXPECT_EQ(DeviceInfo::fromLegacyBrowserName("Safari on an iPad\n"), std::nullopt);
  EXPECT_EQ(DeviceInfo::fromLegacyBrowserName("Chrome on a device"), std::nullopt);
  EXPECT_EQ(DeviceInfo::fromLegacyBrowserName("A web browser on a Chromebook"),
            (DeviceInfo{DeviceInfo::Kind::browser, P::chromeos, std::nullopt}));
}

// Only the browser is read leniently: an unknown name or a number drops it and keeps the device. A
// wrong kind, a missing platform or a value that is no object gives no device at all.
TEST(DeviceInfo, ReadsLooseJson) {
  auto loose = [](std::string_view text) {
    auto j = base::parseJson(base::asBytes(text)).value();
    return DeviceInfo::fromLooseJson(&j);
  };
  EXPECT_EQ(loose(R"({"kind":"browser","platform":"mac","browser":"opera"})"),
            (DeviceInfo{DeviceInfo::Kind::browser, P::mac, std::nullopt}));
  EXPECT_EQ(loose(R"({"kind":"browser","platform":"mac","browser":7})"),
            (DeviceInfo{DeviceInfo::Kind::browser, P::mac, std::nullopt}));
  EXPECT_EQ(loose(R"({"kind":"Browser","platform":"mac"})"), std::nullopt);
  EXPECT_EQ(loose(R"({"kind":"browser"})"), std::nullopt);
  EXPECT_EQ(loose(R"(["kind"])"), std::nullopt);
  EXPECT_EQ(DeviceInfo::fromLooseJson(nullptr), std::nullopt);
}

}  // namespace
}  // namespace halvern::host_control
