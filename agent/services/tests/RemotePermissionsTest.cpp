/*
 * Checks how permission states, disk encryption, a hardware identifier and a local network probe
 * are turned into values that can be reported. The tests are independent of each other. Those that
 * read system files get a fake directory tree as their root, and the rest drive the code by direct
 * calls. A shared theme is that an unclear answer stays unknown or empty and is not turned into a
 * yes or a no.
 */
#include "agent/services/RemotePermissions.hpp"

#include <gtest/gtest.h>

#include "agent/services/HardwareIdentity.hpp"
#include "agent/services/PermissionProbe.hpp"
#include "agent/services/tests/FakeTree.hpp"

namespace halvern::agent::services {
namespace {

using host_control::AgentBackground;
using host_control::PermissionReport;
using host_control::PermissionStatus;

TEST(RemotePermissionsTest, FromReportAndBackground) {
  RemotePermissionsState state;
  EXPECT_EQ(state.update(AgentBackground::requiresApproval), std::nullopt);  // kept for later
  // The background given before the report is merged into this first full result. The unknown
  // status in the report comes out as a missing screen permission, not as a third state.
  const auto p = state.update(PermissionReport{PermissionStatus::unknown, PermissionStatus::granted,
                                               PermissionStatus::granted});
  EXPECT_EQ(p, (RemotePermissions{RemotePermissions::Screen::missing, RemotePermissions::Access::granted,
                                  AgentBackground::requiresApproval}));
  EXPECT_EQ(p.object().dump(),
            R"({"accessibility":"granted","background":"requiresApproval","screenRecording":"missing"})");
  // An unknown background leaves the payload, so two of the three keys remain. The permissions
  // from the earlier report are remembered, which is why this call has a result at all.
  const auto q = state.update(AgentBackground::unknown);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->object().size(), 2u);
  // The same word is valid for the screen permission but not for accessibility, whose parser
  // rejects it.
  EXPECT_EQ(screenFrom("restartNeeded"), RemotePermissions::Screen::restartNeeded);
  EXPECT_EQ(accessFrom("restartNeeded"), std::nullopt);
}

TEST(FileVaultProbeTest, Parse) {
  struct Case {
    const char* output;
    int status;
    std::optional<bool> on;
  };
  // The text and the exit status have to agree: "true" counts only with 0 and "false" only with 1.
  // Any other pair gives no answer, even when the text alone looks clear. A trailing newline is
  // tolerated.
  const Case cases[] = {
      {"true\n", 0, true}, {"true", 1, std::nullopt}, {"false", 1, false},
      {"false", 0, std::nullopt}, {"", 0, std::nullopt}, {" maybe ", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(FileVaultProbe::parse(c.output, c.status), c.on);
  }
}

TEST(FileVaultProbeTest, RootOnDmCrypt) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<bool> on;
  };
  // The device mounted at / is matched to a dm entry by its name, and a uuid that starts with
  // CRYPT means encrypted. With LVM the mapping itself is not encrypted, so the search goes on
  // through slaves: vg-root is dm-1, which sits on dm-0, which is CRYPT. A plain partition is a
  // definite false, but an overlay or an unmatched mapping stays unanswered.
  const Case cases[] = {
      {"LUKS directly",
       {{"proc/self/mounts", "/dev/mapper/luks-root / ext4 rw 0 0"},
        {"sys/block/dm-0/dm/name", "luks-root"},
        {"sys/block/dm-0/dm/uuid", "CRYPT-LUKS2-abcd-luks-root"}},
       true},
      {"LVM on LUKS",
       {{"proc/self/mounts", "/dev/mapper/vg-root / ext4 rw 0 0"},
        {"sys/block/dm-1/dm/name", "vg-root"},
        {"sys/block/dm-1/dm/uuid", "LVM-xyz"},
        {"sys/block/dm-1/slaves/dm-0/x", ""},
        {"sys/block/dm-0/dm/uuid", "CRYPT-LUKS2-abcd-crypt"}},
       true},
      {"this VM: a plain partition",
       {{"proc/self/mounts", "/dev/vda1 / ext4 rw 0 0"}, {"sys/class/block/vda1/partition", "1"}},
       false},
      {"overlay root", {{"proc/self/mounts", "overlay / overlay rw 0 0"}}, std::nullopt},
      {"an unknown mapping", {{"proc/self/mounts", "/dev/mapper/gone / ext4 rw 0 0"}, {"sys/block/dm-0/dm/name", "x"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree tree(c.files);
    EXPECT_EQ(FileVaultProbe::read(tree.root()), c.on);
  }
}

TEST(HardwareIdentityTest, Identifier) {
  const auto a = HardwareIdentity::hardwareID("4c4c4544-0042", 501);
  // 32 bytes in base64 without padding take 43 characters. The next check rules out the characters
  // that are unsafe in URLs.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(a.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(a, HardwareIdentity::hardwareID("4c4c4544-0042", 501));
  EXPECT_NE(a, HardwareIdentity::hardwareID("4c4c4544-0042", 502));
  // The input is used as it stands, so a change of letter case gives another identifier. So does
  // another user id on the same machine.
  EXPECT_NE(a, HardwareIdentity::hardwareID("4C4C4544-0042", 501));
  EXPECT_EQ(HardwareIdentity::hardwareID("", 0).size(), 43u);
  FakeTree tree(Files{{"etc/machine-id", "0123456789abcdef0123456789abcdef"}});
  EXPECT_EQ(HardwareIdentity::current(tree.root()),
            HardwareIdentity::hardwareID("0123456789abcdef0123456789abcdef", static_cast<uint32_t>(getuid())));
  // An empty id file gives no identifier, although hardwareID itself accepts an empty string.
  FakeTree empty(Files{{"etc/machine-id", ""}});
  EXPECT_EQ(HardwareIdentity::current(empty.root()), std::nullopt);
}

TEST(LocalNetworkProbeRunTest, FirstAnswerWins) {
  using S = LocalNetworkProbeRun::BrowserState;
  struct Case {
    const char* name;
    std::vector<std::pair<S, std::optional<int>>> states;
    bool deadline;
    PermissionStatus answer;
  };
  // Error -65570 while waiting is final, so the ready after it changes nothing, whereas -65563
  // keeps the run open until ready arrives. With no decisive state, the deadline answers unknown.
  // A deadline that follows an answer must add neither a second answer nor a second cancel.
  const Case cases[] = {
      {"ready at once", {{S::ready, {}}}, true, PermissionStatus::granted},
      {"the user never answers", {{S::setup, {}}, {S::waiting, -1}}, true, PermissionStatus::unknown},
      {"policy denied", {{S::waiting, -65570}, {S::ready, {}}}, false, PermissionStatus::missing},
      {"another wait, then ready", {{S::waiting, -65563}, {S::ready, {}}}, false, PermissionStatus::granted},
      {"failed", {{S::failed, -1}}, true, PermissionStatus::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PermissionStatus> answers;
    int cancels = 0;
    LocalNetworkProbeRun run([&] { ++cancels; }, [&](PermissionStatus s) { answers.push_back(s); });
    for (const auto& [state, error] : c.states) run.browserState(state, error);
    if (c.deadline) run.deadline();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.answer);
    EXPECT_EQ(cancels, 1);
  }
  // The report and the probe hold separate answers here, granted and missing, to show that the
  // probe does not just repeat the report.
  FixedPermissionProbe fixed({PermissionStatus::granted, PermissionStatus::granted, PermissionStatus::granted},
                             PermissionStatus::missing);
  EXPECT_EQ(fixed.report().localNetwork, PermissionStatus::granted);
  std::optional<PermissionStatus> answer;
  fixed.probeLocalNetwork([&](PermissionStatus s) { answer = s; });
  EXPECT_EQ(answer, PermissionStatus::missing);
}

}  // namespace
}  // namespace halvern::agent::services
