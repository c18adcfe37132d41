// JSON forms of the snapshot and the records it carries.

#include "HostControl/HostSnapshot.hpp"

#include <gtest/gtest.h>

#include "HostControl/AccessAnswer.hpp"
#include "HostControl/AccessCodeFormat.hpp"
#include "HostControl/AccessState.hpp"
#include "HostControl/AgentBackground.hpp"
#include "HostControl/InjectedInput.hpp"

namespace halvern::host_control {
namespace {

// Unwraps the result at once, so the text has to be well-formed JSON. Cases about unreadable
// records pass valid JSON with unsuitable contents.
base::Json parsed(std::string_view text) { return base::parseJson(base::asBytes(text)).value(); }
// Gives the exact text for comparison. The expected strings list their keys alphabetically, which
// is the order the JSON object yields them in.
std::string written(const base::Json& j) { return base::writeJson(j).value(); }

// Lists names without values, which is enough to tell a field that was left out from one written
// as null.
std::vector<std::string> keysOf(const base::Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Sets the two texts and leaves the optional parts at their defaults, so a test sees just the
// fields it adds itself.
HostSnapshot basic() {
  HostSnapshot s;
  s.agentVersion = "9.1";
  s.macName = "Studio";
  return s;
}

// An unset optional must be absent from the output, not present as null; an extra key in this list
// would mean a default is being written. The round trip then shows that the missing keys read back
// as the same defaults.
TEST(HostSnapshot, FreshSnapshotWritesOnlyItsFirstFields) {
  const auto json = basic().toJson();
  EXPECT_EQ(keysOf(json), (std::vector<std::string>{"agentVersion", "browserAccess", "displays", "macName", "network",
                                                    "permissions", "screen", "server", "signInInProgress"}));
  EXPECT_EQ(HostSnapshot::fromJson(json).value(), basic());
  EXPECT_EQ(written(PermissionReport::allUnknown().toJson()),
            R"({"inputControl":"unknown","localNetwork":"unknown","screenRecording":"unknown"})");
}

// Reading: the required fields, optional nulls and unknown raw values.
TEST(HostSnapshot, ReadingRules) {
  // A fragment without braces and without displays. That lets the first case show that displays is
  // required, and lets the others append to it.
  const std::string base =
      R"("agentVersion":"9","macName":"m","permissions":{"screenRecording":"granted","inputControl":"missing","localNetwork":"unknown"},"browserAccess":true,"network":"online","server":"connected","screen":"locked","signInInProgress":false)";
  struct Case {
    const char* name;
    std::string extra;
    bool readable;
  };
  // Raw values are matched exactly, so "Online" fails where "online" is read. The display id
  // 4294967296 is 2^32, one more than 32 bits can hold, and must be refused instead of wrapping to
  // 0. A nested record that is present but unreadable makes the whole snapshot unreadable, while
  // an unknown key is ignored.
  const Case cases[] = {
      {"no displays", "", false},
      {"empty displays", R"(,"displays":[])", true},
      {"issue null", R"(,"displays":[],"issue":null)", true},
      {"known issue", R"(,"displays":[],"issue":"captureFailed")", true},
      {"unknown issue", R"(,"displays":[],"issue":"meltdown")", false},
      {"unknown network", R"(,"displays":[],"network":"Online")", false},
      {"display id above 32 bits", R"(,"displays":[{"id":4294967296,"name":"a","isMain":true,"selected":false}])", false},
      {"display id negative", R"(,"displays":[{"id":-1,"name":"a","isMain":true,"selected":false}])", false},
      {"unknown keys", R"(,"displays":[],"future":{"x":1})", true},
      {"power without a key", R"(,"displays":[],"power":{"source":"battery","hasBattery":true,"keepAwake":true,"keepAwakeOnBattery":false,"keepingAwake":false,"wakeForNetwork":"on","restartAfterPowerFailure":"off"})", false},
      {"power with a bad setting", R"(,"displays":[],"power":{"source":"battery","hasBattery":true,"keepAwake":true,"keepAwakeOnBattery":false,"keepingAwake":false,"wakeForNetwork":"maybe","restartAfterPowerFailure":"off","startAtLogin":true})", false},
      {"remote restart without unanswered", R"(,"displays":[],"remoteRestart":{"allowed":true,"consent":"granted"})", true},
      {"remote restart with a bad consent", R"(,"displays":[],"remoteRestart":{"allowed":true,"consent":"yes"})", false},
      {"remote restart without allowed", R"(,"displays":[],"remoteRestart":{"consent":"granted"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case text begins with its own comma, or is empty, so the joined text is valid JSON in
    // both situations.
    std::string text = "{" + base + c.extra + "}";
    auto json = base::parseJson(base::asBytes(text));
    // Later duplicate keys win, which the unknown-network case relies on.
    ASSERT_TRUE(json);
    // Checks readability alone; the contents of what was read are compared in the round-trip
    // tests.
    EXPECT_EQ(HostSnapshot::fromJson(*json).has_value(), c.readable);
  }
}

// Two snapshots that differ in a time stamp alone must compare unequal, or code that reacts to a
// changed snapshot would miss the new time.
TEST(HostSnapshot, EqualityCoversTimeStamps) {
  HostSnapshot a = basic(), b = basic();
  a.lastPreviewAt = 10;
  b.lastPreviewAt = 10.5;
  EXPECT_NE(a, b);
  // Both start afresh, since the differing lastPreviewAt from above would satisfy the next check
  // by itself.
  a = basic();
  b = basic();
  a.viewer = ViewerInfo{ViewerKind::app, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  b.viewer = a.viewer;
  // The viewers are identical up to here; the difference between since 1 and since 2 is all the
  // comparison has to find.
  b.viewer->since = 2;
  EXPECT_NE(a, b);
}

// A restart must not cut anyone off: a live guest grant, a waiting request or a viewer blocks it.
// Being offline or having an issue does not.
TEST(HostSnapshot, IdleForRestart) {
  struct Case {
    const char* name;
    // Each change is applied to a fresh basic snapshot, so one case cannot influence the next.
    std::function<void(HostSnapshot&)> change;
    bool idle;
  };
  const Case cases[] = {
      {"idle", [](HostSnapshot&) {}, true},
      {"grant false", [](HostSnapshot& s) { s.guestGrantLive = false; }, true},
      {"grant live", [](HostSnapshot& s) { s.guestGrantLive = true; }, false},
      {"request waiting", [](HostSnapshot& s) { s.pendingAccess = PendingAccess{}; }, false},
      {"viewer", [](HostSnapshot& s) { s.viewer = ViewerInfo{}; }, false},
      {"offline and with an issue", [](HostSnapshot& s) { s.network = NetworkState::offline; s.issue = AgentIssue::startFailed; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostSnapshot s = basic();
    c.change(s);
    EXPECT_EQ(s.isIdleForRestart(), c.idle);
  }
}

// A client of protocol version 9 gets the snapshot as it is. For the lower versions tried here,
// spoken() returns a copy without the preview time and without entries whose outcome is previewed.
TEST(HostSnapshot, OlderClientsHearNoPreviews) {
  HostSnapshot s = basic();
  s.lastPreviewAt = 5;
  using O = ConnectionEntry::Outcome;
  // The first value of an entry is its time. The previewed one sits in the middle at 2, so the
  // test also sees whether its neighbours keep their order after the removal.
  s.connections = ConnectionsState{true, {{1, std::nullopt, ViewerKind::app, std::nullopt, O::connected},
                                          {2, std::nullopt, ViewerKind::app, std::nullopt, O::previewed},
                                          {3, std::nullopt, ViewerKind::browser, std::nullopt, O::refused}}};
  EXPECT_EQ(s.spoken(9), s);
  for (int v : {8, 6}) {
    SCOPED_TRACE(v);
    const HostSnapshot old = s.spoken(v);
    EXPECT_EQ(old.lastPreviewAt, std::nullopt);
    // Asserted, not just expected, because the next two lines index into the list.
    ASSERT_EQ(old.connections->recent.size(), 2u);
    EXPECT_EQ(old.connections->recent[0].at, 1);
    EXPECT_EQ(old.connections->recent[1].at, 3);
  }
  // The preview time has to go even when there is no connection list to filter.
  s.connections.reset();
  EXPECT_EQ(s.spoken(8).lastPreviewAt, std::nullopt);
}

// Values are in the order screen recording, input control, local network.
TEST(PermissionReport, RequiredMeansScreenAndInput) {
  // Unknown does not count as granted: two of three permissions are in place, but input control is
  // undecided, so the requirement is not met.
  PermissionReport r{PermissionStatus::granted, PermissionStatus::unknown, PermissionStatus::granted};
  EXPECT_FALSE(r.requiredGranted());
  // The index operator gives access to the stored status, so assigning through it changes the
  // report.
  r[PermissionKind::inputControl] = PermissionStatus::granted;
  // Making the optional permission worse must not spoil the result.
  r[PermissionKind::localNetwork] = PermissionStatus::missing;
  EXPECT_TRUE(r.requiredGranted());
}

TEST(Records, OptionalFieldsAreLeftOutAndNullReadsAsAbsent) {
  // The unset guest settings are left out of the JSON, and for sound and clipboard unset reads as
  // off.
  GuestInfo guest{"g@x", AccessPermission::view, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(keysOf(guest.toJson()), (std::vector<std::string>{"email", "permission"}));
  EXPECT_FALSE(guest.soundOn());
  EXPECT_FALSE(guest.clipboardOn());

  ConnectionEntry ongoing{100, std::nullopt, ViewerKind::app, std::nullopt, ConnectionEntry::Outcome::connected};
  EXPECT_EQ(keysOf(ongoing.toJson()), (std::vector<std::string>{"at", "kind", "outcome"}));
  // "ended" is not among the outcomes, so the whole entry is refused and not read with a
  // substitute value.
  EXPECT_FALSE(ConnectionEntry::fromJson(parsed(R"({"at":1,"kind":"app","outcome":"ended"})")));
  // An empty list differs from an unset optional: it is written as [] and reads back as an empty
  // list.
  ConnectionsState empty{false, {}};
  EXPECT_EQ(written(empty.toJson()), R"({"askBeforeConnecting":false,"recent":[]})");
  EXPECT_EQ(ConnectionsState::fromJson(empty.toJson()).value(), empty);

  DeviceInfo device{DeviceInfo::Kind::browser, DeviceInfo::Platform::mac, std::nullopt};
  EXPECT_EQ(written(device.toJson()), R"({"kind":"browser","platform":"mac"})");
  // An unknown platform makes the record unreadable, whereas a null browser on the next line is
  // the same as none.
  EXPECT_FALSE(DeviceInfo::fromJson(parsed(R"({"kind":"app","platform":"beos"})")));
  EXPECT_EQ(DeviceInfo::fromJson(parsed(R"({"kind":"app","platform":"mac","browser":null})")).value().browser, std::nullopt);

  // Restarting takes both the permission flag and granted consent. The three checks try flag
  // without consent, both, and consent without flag.
  RemoteRestartStatus restart{true, AutomationConsent::notAsked, std::nullopt};
  EXPECT_EQ(keysOf(restart.toJson()), (std::vector<std::string>{"allowed", "consent"}));
  EXPECT_FALSE(restart.canRestart());
  EXPECT_TRUE((RemoteRestartStatus{true, AutomationConsent::granted, std::nullopt}.canRestart()));
  EXPECT_FALSE((RemoteRestartStatus{false, AutomationConsent::granted, std::nullopt}.canRestart()));

  // Includes a setting with the value unknown, which must survive writing and reading like a real
  // answer.
  PowerStatus power{PowerSource::battery, true, true, false, false, SystemSetting::on, SystemSetting::unknown, true};
  EXPECT_EQ(PowerStatus::fromJson(power.toJson()).value(), power);
}

TEST(Records, AccessRecordsReadStrictly) {
  // The device name is empty but present, and that is enough: a required text may be empty. The
  // optional fields are missing and read as unset.
  auto pending = PendingAccess::fromJson(parsed(
      R"({"id":"r","email":"e","emailVerified":true,"deviceName":"","kind":"browser","expiresAt":12.5,"phase":"waiting"})"));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->knownBefore, std::nullopt);
  EXPECT_EQ(pending->deviceInfo, std::nullopt);
  EXPECT_TRUE(pending->isFirstRequest());
  EXPECT_FALSE(pending->isOwnDevice());
  // An unrecognised phase and, below, a missing phase both make the request unreadable.
  EXPECT_FALSE(PendingAccess::fromJson(parsed(
      R"({"id":"r","email":"e","emailVerified":true,"deviceName":"","kind":"browser","expiresAt":1,"phase":"later"})")));
  EXPECT_FALSE(PendingAccess::fromJson(
      parsed(R"({"id":"r","email":"e","emailVerified":true,"deviceName":"","kind":"browser","expiresAt":1})")));
  struct Case {
    std::optional<bool> ownDevice, knownBefore;
    bool first;
  };
  // One's own device is never a first request, whatever knownBefore says. Otherwise the request is
  // a first one unless knownBefore is true, so an unset value is treated like false.
  const Case cases[] = {{std::nullopt, std::nullopt, true}, {std::nullopt, false, true}, {std::nullopt, true, false},
                        {true, false, false},               {true, std::nullopt, false}, {false, std::nullopt, true}};
  for (const auto& c : cases) {
    PendingAccess p;
    p.ownDevice = c.ownDevice;
    p.knownBefore = c.knownBefore;
    EXPECT_EQ(p.isFirstRequest(), c.first);
  }

  // A refusal with just the five required fields. The unset optionals stay out of the JSON, and
  // without a role the entry does not belong to the owner.
  AccessLogEntry refused{1, "e", "d", ViewerKind::app, AccessLogEntry::Decision::deny, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(keysOf(refused.toJson()), (std::vector<std::string>{"at", "decision", "deviceName", "email", "kind"}));
  EXPECT_EQ(AccessLogEntry::fromJson(refused.toJson()).value(), refused);
  EXPECT_FALSE(refused.isOwner());
  // Adding an account to an otherwise equal copy has to make the two entries differ.
  auto withAccount = refused;
  withAccount.account = "a";
  EXPECT_NE(withAccount, refused);
  EXPECT_FALSE(AccessLogEntry::fromJson(parsed(R"({"at":1,"email":"e","deviceName":"d","kind":"app","decision":"cancelled"})")));
  // Here the device name is absent, which fails; the next record has it as an empty text and is
  // readable.
  EXPECT_FALSE(AccessLogEntry::fromJson(parsed(R"({"at":1,"email":"e","kind":"app","decision":"deny"})")));
  auto nullReason = AccessLogEntry::fromJson(
      parsed(R"({"at":1,"email":"e","deviceName":"","kind":"app","decision":"control","endReason":null,"role":"owner"})"));
  ASSERT_TRUE(nullReason);
  EXPECT_EQ(nullReason->endReason, std::nullopt);
  EXPECT_TRUE(nullReason->isOwner());
  // Raw values are case-sensitive, for enums with capital letters inside as well as for those
  // starting in lower case.
  EXPECT_EQ(fromRawValue<AccessLogEntry::EndReason>("notConnected"), AccessLogEntry::EndReason::notConnected);
  EXPECT_EQ(fromRawValue<AccessLogEntry::EndReason>("notconnected"), std::nullopt);
  EXPECT_EQ(fromRawValue<AccessAnswer>("AllowControl"), std::nullopt);

  AccessState a{std::nullopt, true, std::nullopt, {{"1", "a", 1}, {"2", "b", 2}}, {}, false};
  AccessState b = a;
  // Same two entries in another order: the blocked list is compared as a sequence, not as a set.
  std::swap(b.blocked[0], b.blocked[1]);
  EXPECT_NE(a, b);
}

// Groups by three when the text is exactly nine ASCII characters and otherwise returns it
// unchanged. Characters are counted as a reader sees them, not as bytes: seven digits, CR LF as
// one and a final 8 make nine. An already grouped code has eleven, so grouping twice does no harm.
TEST(AccessCodeFormat, GroupsNineAsciiCharacters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"123456789", "123 456 789"},
      {"abcdefghi", "abc def ghi"},
      {"12345678", "12345678"},
      {"1234567890", "1234567890"},
      {"123 456 789", "123 456 789"},
      {"", ""},
      {"12345678\u00e9", "12345678\u00e9"},      // an accented letter
      {"1234567e\u0301x", "1234567e\u0301x"},    // a combining accent makes "é" one non-ASCII character
      {"1234567\r\n8", "123 456 7\r\n8"},        // CR LF counts as one ASCII character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AccessCodeFormat::grouped(c.in), c.out);
  }
}

TEST(InjectedInput, MatchesTheMarkerExactly) {
  EXPECT_TRUE(InjectedInput::isRemote(InjectedInput::marker));
  EXPECT_FALSE(InjectedInput::isRemote(0));
  EXPECT_FALSE(InjectedInput::isRemote(InjectedInput::marker + 1));
  // The same bytes in reverse order must not match. The swap works on unsigned values, so the
  // marker is converted there and back.
  EXPECT_FALSE(InjectedInput::isRemote(static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(InjectedInput::marker)))));
  // Fixes the value itself, since the checks above would still pass if the constant changed.
  EXPECT_EQ(InjectedInput::marker, 0x484C56524E494E50);
}

// Where the service is not found or outside the install location, nothing can be said about
// background permission, so the answer is unknown and not notAllowed.
TEST(AgentBackground, FollowsTheServiceState) {
  EXPECT_EQ(agentBackground(AgentService::outsideApplications), AgentBackground::unknown);
  EXPECT_EQ(agentBackground(AgentService::notFound), AgentBackground::unknown);
  EXPECT_EQ(agentBackground(AgentService::notRegistered), AgentBackground::notAllowed);
  EXPECT_EQ(agentBackground(AgentService::enabled), AgentBackground::allowed);
  EXPECT_EQ(fromRawValue<AgentBackground>("Allowed"), std::nullopt);
}

}  // namespace
}  // namespace halvern::host_control
