/*
 * Drives the rules that decide when the host registers, reloads, restarts or gives up on its
 * agent, and the path and link helpers those rules rest on. Time is passed in as plain seconds and
 * files as made-up identities, so no test waits or starts a process. The policy objects remember
 * earlier calls, so within a test each expectation builds on the ones before it and their order
 * matters. The install tests take the destination from the real home folder, because the
 * stale-agent rule acts only when the given own path is the installed copy.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "HostControl/AgentBackground.hpp"
#include "HostControl/AgentLinkEvents.hpp"
#include "HostControl/HostBundleLayout.hpp"
#include "HostControl/InstallLocation.hpp"
#include "HostControl/ReplacedAgentPolicy.hpp"
#include "HostControl/StaleAgentPolicy.hpp"
#include "HostControl/SupervisorPolicy.hpp"

namespace halvern::host_control {
namespace {

using A = SupervisorAction;
using Svc = AgentService;
using Link = AgentLink;

// The third unanswered attempt is where the policy gives up: the calls at 0 and 2 register, and
// the one at 4 returns none and sets gaveUp. A connected link with an enabled service then clears
// both the flag and the count, so a later loss starts with two fresh attempts.
TEST(SupervisorPolicy, RegistersTwiceThenGivesUpUntilConnected) {
  SupervisorPolicy p;
  EXPECT_EQ(p.decide(Svc::notRegistered, Link::connecting, false, 0), A::register_);
  EXPECT_EQ(p.decide(Svc::notRegistered, Link::connecting, false, 2), A::register_);
  EXPECT_EQ(p.decide(Svc::notRegistered, Link::connecting, false, 4), A::none);
  EXPECT_TRUE(p.gaveUp());
  EXPECT_EQ(p.decide(Svc::enabled, Link::connected, false, 6), A::none);
  EXPECT_FALSE(p.gaveUp());
  EXPECT_EQ(p.registrations(), 0);
}

// Patience is 15 s counted from the first connecting call, with the bound included: a wait from
// 100 still holds at 114.9 and reloads at 115.
TEST(SupervisorPolicy, ReloadsAfterPatienceAndGivesUpAfterTwo) {
  SupervisorPolicy p;
  EXPECT_EQ(p.decide(Svc::enabled, Link::connecting, false, 100), A::none);
  EXPECT_EQ(p.waitingSince(), 100.0);
  EXPECT_EQ(p.decide(Svc::enabled, Link::connecting, false, 114.9), A::none);
  EXPECT_EQ(p.decide(Svc::enabled, Link::connecting, false, 115), A::reload);
  // A reload ends the wait, so the next call starts a new one instead of reloading again at once.
  // That is why the second reload comes at 131, which is 116 + 15, and not at 130.
  EXPECT_EQ(p.waitingSince(), std::nullopt);
  EXPECT_EQ(p.decide(Svc::enabled, Link::connecting, false, 116), A::none);  // a new wait starts
  EXPECT_EQ(p.decide(Svc::enabled, Link::connecting, false, 131), A::reload);
  EXPECT_EQ(p.decide(Svc::enabled, Link::connecting, false, 132), A::none);
  // Two reloads alone are not giving up. The third wait, begun at 132, must also run out, at 147,
  // before the flag is set.
  EXPECT_FALSE(p.gaveUp());
  EXPECT_EQ(p.decide(Svc::enabled, Link::connecting, false, 147), A::none);
  EXPECT_TRUE(p.gaveUp());
  // A clock that goes backwards counts as young.
  SupervisorPolicy q;
  EXPECT_EQ(q.decide(Svc::enabled, Link::connecting, false, 100), A::none);
  // The age here is 50 - 100 = -50, below the 15 s limit, so no reload follows.
  EXPECT_EQ(q.decide(Svc::enabled, Link::connecting, false, 50), A::none);
}

// A version mismatch skips the 15 s patience, since waiting cannot change the version that
// answered, but it keeps the limit of two reloads: calls at 0 and 1 reload, and the one at 2 gives
// up.
TEST(SupervisorPolicy, VersionMismatchReloadsAtOnce) {
  SupervisorPolicy p;
  EXPECT_EQ(p.decide(Svc::enabled, Link::versionMismatch, false, 0), A::reload);
  EXPECT_EQ(p.decide(Svc::enabled, Link::versionMismatch, false, 1), A::reload);
  EXPECT_EQ(p.decide(Svc::enabled, Link::versionMismatch, false, 2), A::none);
  EXPECT_TRUE(p.gaveUp());
}

TEST(SupervisorPolicy, ConnectedAndRefusedCases) {
  SupervisorPolicy p;
  // Connected without a registration: register at most twice, never give up.
  EXPECT_EQ(p.decide(Svc::notRegistered, Link::connected, false, 0), A::register_);
  EXPECT_EQ(p.decide(Svc::notRegistered, Link::connected, false, 1), A::register_);
  EXPECT_EQ(p.decide(Svc::notRegistered, Link::connected, false, 2), A::none);
  EXPECT_FALSE(p.gaveUp());
  EXPECT_EQ(p.decide(Svc::enabled, Link::connected, false, 3), A::none);
  // An enabled service on a connected link sets the count back to zero, here from two.
  EXPECT_EQ(p.registrations(), 0);

  // A refusal holds everything off and restarts the patience afterwards.
  SupervisorPolicy r;
  // Starts a wait at 0, so that by 20 it would be past its 15 s and a reload would be due if the
  // refusal did not stop it.
  EXPECT_EQ(r.decide(Svc::enabled, Link::connecting, false, 0), A::none);
  for (Svc s : {Svc::notRegistered, Svc::enabled, Svc::requiresApproval, Svc::notFound}) {
    EXPECT_EQ(r.decide(s, Link::connecting, true, 20), A::none);
  }
  EXPECT_EQ(r.waitingSince(), std::nullopt);
  // The wait begins again at 21, the first call without a refusal, so the reload falls due at 36.
  EXPECT_EQ(r.decide(Svc::enabled, Link::connecting, false, 21), A::none);
  EXPECT_EQ(r.decide(Svc::enabled, Link::connecting, false, 36), A::reload);
  // Services that need the user do nothing and keep the counters.
  EXPECT_EQ(r.decide(Svc::requiresApproval, Link::connecting, false, 100), A::none);
  // The one reload is that of second 36. The call at 100 neither adds to it nor clears it.
  EXPECT_EQ(r.reloads(), 1);
}

// A refusal holds off reloads while two bounds both hold: the latest note is less than 5 s old,
// and the run it belongs to is younger than the grace of its kind. The grace is 600 s for a
// replaced agent and 180 s for the kind other.
TEST(AgentRefusal, RunsAndGrace) {
  AgentRefusal r;
  EXPECT_FALSE(r.holdsOffReload(0));
  // Notes 2 s apart stay within the 5 s gap, so they form one run that still dates from 0. At
  // 599.9 the last note, from 598, is 1.9 s old and the run is just under 600 s.
  for (double t = 0; t <= 598; t += 2) r.note(RefusedAgent::replaced, t);
  EXPECT_EQ(r.runSince, 0.0);
  EXPECT_TRUE(r.holdsOffReload(599.9));
  EXPECT_TRUE(r.updateFinishing(599.9));
  // Noted at the very moment of the check, so that freshness cannot be the reason for the false
  // that follows; only the length of the run can.
  r.note(RefusedAgent::replaced, 600);
  EXPECT_FALSE(r.holdsOffReload(600));  // ten minutes since the run began
  // A gap of 5 s starts a new run; so does another kind.
  r.note(RefusedAgent::replaced, 605);
  EXPECT_EQ(r.runSince, 605.0);
  // Only 1 s after the last note, so it is the change of kind and not a gap that moves the start
  // of the run.
  r.note(RefusedAgent::orphaned, 606);
  EXPECT_EQ(r.runSince, 606.0);
  EXPECT_TRUE(r.holdsOffReload(610.9));
  EXPECT_FALSE(r.holdsOffReload(611));  // the latest refusal is no longer fresh
  r.note(RefusedAgent::other, 700);
  EXPECT_TRUE(r.holdsOffReload(701));
  // The kind other holds off a reload without counting as an update that is finishing, so the two
  // questions can have different answers at the same moment.
  EXPECT_FALSE(r.updateFinishing(701));
  EXPECT_FALSE(r.holdsOffReload(880));
  r.clear();
  EXPECT_EQ(r, AgentRefusal{});
  EXPECT_EQ(AgentRefusal::grace(RefusedAgent::other), 180);
}

// The slow 10 s tick needs both a connected link and an enabled service; with either one lacking,
// the tick is 2 s.
TEST(SupervisorTick, BackgroundReporterAndQuitReason) {
  EXPECT_EQ(SupervisorTick::interval(Link::connected, Svc::enabled), 10);
  EXPECT_EQ(SupervisorTick::interval(Link::connected, Svc::notRegistered), 2);
  EXPECT_EQ(SupervisorTick::interval(Link::connecting, Svc::enabled), 2);

  BackgroundReporter b;
  EXPECT_EQ(b.report(AgentBackground::allowed, Link::connected), AgentBackground::allowed);
  EXPECT_EQ(b.report(AgentBackground::allowed, Link::connected), std::nullopt);
  EXPECT_EQ(b.report(AgentBackground::notAllowed, Link::connected), AgentBackground::notAllowed);
  // A report without a connection gives nothing and also forgets the last value. The next
  // connected report therefore returns notAllowed again, although the value never changed.
  EXPECT_EQ(b.report(AgentBackground::notAllowed, Link::connecting), std::nullopt);
  EXPECT_EQ(b.report(AgentBackground::notAllowed, Link::connected), AgentBackground::notAllowed);

  EXPECT_FALSE(QuitReason::isPowerOff(std::nullopt));
  // Each code packs four ASCII letters with the first in the highest byte: 0x73, 0x68, 0x75, 0x74
  // spell s, h, u, t. An absent code, zero and 'quit' do not count as power-off.
  EXPECT_TRUE(QuitReason::isPowerOff(0x73687574));   // 'shut'
  EXPECT_TRUE(QuitReason::isPowerOff(0x6c6f676f));   // 'logo'
  EXPECT_TRUE(QuitReason::isPowerOff(0x7273646e));   // 'rsdn'
  EXPECT_TRUE(QuitReason::isPowerOff(0x72727374));   // 'rrst'
  EXPECT_FALSE(QuitReason::isPowerOff(0x71756974));  // 'quit'
  EXPECT_FALSE(QuitReason::isPowerOff(0));
}

TEST(AgentLink, FollowsClientEvents) {
  using CC = ControlClient;
  EXPECT_EQ(linkAfter(Link::connecting, CC::Connected{"1.0"}), Link::connected);
  EXPECT_EQ(linkAfter(Link::connected, CC::Snapshot{}), Link::connected);
  // A snapshot leaves the link as it was. It must not lift a version mismatch, or the supervisor
  // would take the agent for a usable one.
  EXPECT_EQ(linkAfter(Link::versionMismatch, CC::Snapshot{}), Link::versionMismatch);
  EXPECT_EQ(linkAfter(Link::connected, CC::UntrustedAgent{RefusedAgent::replaced}), Link::connecting);
  EXPECT_EQ(linkAfter(Link::connected, CC::Disconnected{}), Link::connecting);
  EXPECT_EQ(linkAfter(Link::connecting, CC::VersionMismatch{}), Link::versionMismatch);
}

TEST(AgentService, NotFoundAndBackground) {
  EXPECT_EQ(systemNotFound(true), Svc::notRegistered);
  EXPECT_EQ(systemNotFound(false), Svc::notFound);
  EXPECT_EQ(fromRawValue<AgentBackground>("requiresApproval"), AgentBackground::requiresApproval);
  // Raw values match by exact case and have no fallback, so a misspelt value reads as absent and
  // not as some default.
  EXPECT_EQ(fromRawValue<AgentBackground>("Allowed"), std::nullopt);
  EXPECT_EQ(fromRawValue<AgentBackground>("notallowed"), std::nullopt);
}

TEST(InstallLocation, ApprovedPathsAndExpectedPlaces) {
  EXPECT_EQ(InstallLocation::installFolder("/home/ada"), "/home/ada/.local/opt");
  EXPECT_EQ(InstallLocation::destination("/home/ada"), "/home/ada/.local/opt/halvern");
  EXPECT_EQ(InstallLocation::destination("/home/ada/"), "/home/ada/.local/opt/halvern");
  EXPECT_EQ(InstallLocation::destination("/"), "/.local/opt/halvern");
  // The default destination is compared with HOME only when that is set and absolute; otherwise
  // there is no known folder to compare with.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    EXPECT_EQ(InstallLocation::destination(), InstallLocation::destination(home));
  }
  struct Case {
    const char* path;
    bool debug;
    bool approved;
  };
  // Approval needs a path strictly below the install folder, compared by whole components: the
  // folder itself fails, and so does optx, which only shares its first letters. Single dots and
  // doubled slashes do not matter, while a path that climbs out through .. is turned down. A debug
  // build accepts even a path elsewhere.
  const Case cases[] = {
      {"/home/ada/.local/opt/halvern", false, true},
      {"/home/ada/.local/opt/halvern/", false, true},
      {"/home/ada/.local/opt/tools/halvern", false, true},
      {"/home/ada/.local/opt", false, false},
      {"/home/ada/.local/opt/", false, false},
      {"/home/ada/.local/optx/halvern", false, false},
      {"/home/bob/.local/opt/halvern", false, false},
      {"/opt/halvern", false, false},
      {"/home/ada/.local/opt/../tmp/halvern", false, false},
      {"/home/ada/./.local//opt/halvern", false, true},
      {"/tmp/anything", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(InstallLocation::isApproved(c.path, "/home/ada", c.debug), c.approved);
  }
  EXPECT_TRUE(InstallLocation::isApproved(InstallLocation::destination(), false));
  EXPECT_FALSE(InstallLocation::isApproved(InstallLocation::installFolder(), false));
  // The two identifiers lead in opposite directions: from the program folder down to libexec for
  // the agent, and from libexec up to its parent for the app. The app's place is unknown when the
  // given folder is not named libexec, or when nothing stands before it, as in /libexec.
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::agentIdentifier, "/home/ada/.local/opt/halvern/"),
            "/home/ada/.local/opt/halvern/libexec");
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::appIdentifier, "/home/ada/.local/opt/halvern/libexec"),
            "/home/ada/.local/opt/halvern");
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::appIdentifier, "/build/HalvernSessionAgent"),
            std::nullopt);
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::appIdentifier, "/libexec"), std::nullopt);
  EXPECT_EQ(HostBundleLayout::expectedPath("com.example.other", "/home/ada/.local/opt/halvern"), std::nullopt);
}

// Keeps the first half of the identity at 1, so the inode alone decides whether a program is the
// running one, {1, 10}. Size and modification time tell whether a file has settled.
InstalledProgram program(uint64_t inode, int64_t size, int64_t modified) { return {{1, inode}, size, modified}; }

// A restart needs the same new program at two checks in a row. Inode 11 is first seen with size 5,
// then with size 6, which replaces what was remembered, and only the repeat of size 6 returns
// true.
TEST(ReplacedAgentPolicy, RestartsAtTheSecondCheckOfAnUnchangedNewProgram) {
  const FileIdentity running{1, 10};
  ReplacedAgentPolicy p;
  // Counts the calls to show that the install location is asked only when the agent's own path
  // holds no program.
  int destinationCalls = 0;
  auto none = [&]() -> std::optional<InstalledProgram> {
    ++destinationCalls;
    return std::nullopt;
  };
  EXPECT_FALSE(p.shouldRestart(running, program(10, 5, 1), none));  // runs the installed program
  EXPECT_FALSE(p.shouldRestart(running, program(11, 5, 1), none));  // new file, first sight
  EXPECT_FALSE(p.shouldRestart(running, program(11, 6, 2), none));  // still being written
  EXPECT_TRUE(p.shouldRestart(running, program(11, 6, 2), none));
  EXPECT_EQ(destinationCalls, 0);
  // No running identity: false, memory kept.
  EXPECT_FALSE(p.shouldRestart(std::nullopt, std::nullopt, none));
  // True at the first call, because the memory of inode 11 survived the check without a running
  // identity.
  EXPECT_TRUE(p.shouldRestart(running, program(11, 6, 2), none));
  // Own path empty: the install location is asked; nothing there forgets the memory.
  EXPECT_FALSE(p.shouldRestart(running, std::nullopt, none));
  EXPECT_EQ(destinationCalls, 1);
  auto installed = [] { return std::optional(program(12, 7, 3)); };
  // A program found at the install location also has to be seen twice before it causes a restart.
  EXPECT_FALSE(p.shouldRestart(running, std::nullopt, installed));
  EXPECT_TRUE(p.shouldRestart(running, std::nullopt, installed));
  EXPECT_EQ(ReplacedAgentPolicy::destinationExecutable(),
            InstallLocation::destination() + "/libexec/halvern-session-agent");
  EXPECT_EQ(agentExecutable("/home/ada/.local/opt/halvern/"), "/home/ada/.local/opt/halvern/libexec/halvern-session-agent");
}

TEST(StaleAgentPolicy, DecisionTable) {
  const std::string own = InstallLocation::destination();
  const std::string inside = own + "/libexec/halvern-session-agent";
  // The two identities differ in their second number only, which is enough to make them different
  // files.
  const FileIdentity a{1, 1}, b{1, 2};
  using Act = StaleAgentAction;
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::optional<FileIdentity> executable, installed;
    Act action;
  };
  // With a known path inside the installed copy, the agent restarts when both identities are known
  // and differ. A known path outside leads to a new registration even when the identities match.
  // With no path, a new registration needs two known identities that differ.
  const Case cases[] = {
      {"inside, differ", inside, a, b, Act::restart},
      {"inside, same", inside, a, a, Act::none},
      {"inside, unknown", inside, std::nullopt, b, Act::none},
      {"outside, same", std::string("/tmp/halvern/libexec/halvern-session-agent"), a, a, Act::reregister},
      {"bundle prefix only", own + "x/agent", a, a, Act::reregister},
      {"unknown path, differ", std::nullopt, a, b, Act::reregister},
      {"unknown path, unknown", std::nullopt, a, std::nullopt, Act::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own policy, since one that has acted answers none from then on.
    StaleAgentPolicy p;
    EXPECT_EQ(p.decide(RunningAgent{7, c.executable, c.path}, c.installed, own, false, true), c.action);
    EXPECT_EQ(p.acted(), c.action != Act::none);
    // Acts once only.
    EXPECT_EQ(p.decide(RunningAgent{7, c.executable, c.path}, c.installed, own, false, true), Act::none);
  }
  // One policy goes through four calls that each lack a single condition. None of them may use up
  // the one action it has, which the check of acted confirms.
  StaleAgentPolicy p;
  const RunningAgent stale{7, a, inside};
  EXPECT_EQ(p.decide(stale, b, own, true, true), Act::none);                // debug
  EXPECT_EQ(p.decide(stale, b, "/tmp/halvern", false, true), Act::none);  // not the installed copy
  EXPECT_EQ(p.decide(std::nullopt, b, own, false, true), Act::none);
  EXPECT_EQ(p.decide(stale, b, own, false, false), Act::none);              // not idle
  EXPECT_FALSE(p.acted());
  // A folder is not inside itself, and a trailing slash on the folder makes no difference.
  EXPECT_FALSE(StaleAgentPolicy::isInside(own, own));
  EXPECT_TRUE(StaleAgentPolicy::isInside(own + "/x", own + "/"));
}

// The follow-up goes by process number: while 7 still runs the result is pending, and once another
// number appears its path decides. A new process with an unknown path counts as failed, because it
// cannot be shown to run from the installed copy.
TEST(StaleAgentPolicy, FollowsUpAReregistration) {
  const std::string own = InstallLocation::destination();
  struct Case {
    const char* name;
    RunningAgent next;
    std::optional<ReregistrationResult> result;
  };
  const Case cases[] = {
      {"same process", {7, std::nullopt, std::nullopt}, ReregistrationResult::pending},
      {"new process inside", {8, std::nullopt, own + "/agent"}, ReregistrationResult::confirmed},
      {"new process elsewhere", {8, std::nullopt, std::string("/elsewhere/agent")}, ReregistrationResult::failed},
      {"new process, path unknown", {8, std::nullopt, std::nullopt}, ReregistrationResult::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StaleAgentPolicy p;
    // The path lies outside the installed copy, so equal identities still lead to a new
    // registration. An assert is used because the follow-up below means nothing unless this step
    // was taken.
    ASSERT_EQ(p.decide(RunningAgent{7, FileIdentity{1, 1}, std::string("/old/agent")}, FileIdentity{1, 1}, own,
                       false, true),
              StaleAgentAction::reregister);
    EXPECT_FALSE(p.settled());
    // Followed up even while not idle.
    EXPECT_EQ(p.decide(c.next, std::nullopt, own, false, false), StaleAgentAction::none);
    EXPECT_EQ(p.reregistration(), c.result);
    EXPECT_EQ(p.settled(), c.result != ReregistrationResult::pending);
  }
}

// The agent's path is tested first: without one the agent is orphaned. Otherwise it is replaced
// when it lies inside the given folder by whole components, so /opt/hx is not in /opt/h, and other
// when it lies elsewhere or no folder is known.
TEST(RefusedAgent, Classification) {
  EXPECT_EQ(classifyRefusedAgent("/opt/h/agent", std::string("/opt/h")), RefusedAgent::replaced);
  EXPECT_EQ(classifyRefusedAgent("/opt/h/agent", std::string("/opt/h/")), RefusedAgent::replaced);
  EXPECT_EQ(classifyRefusedAgent("/opt/hx/agent", std::string("/opt/h")), RefusedAgent::other);
  EXPECT_EQ(classifyRefusedAgent(std::nullopt, std::string("/opt/h")), RefusedAgent::orphaned);
  EXPECT_EQ(classifyRefusedAgent("/opt/h/agent", std::nullopt), RefusedAgent::other);
  EXPECT_TRUE(isUpdatedAgent(RefusedAgent::orphaned));
  EXPECT_FALSE(isUpdatedAgent(RefusedAgent::other));
}

}  // namespace
}  // namespace halvern::host_control
