/*
 * Checks how an agent's registration status is translated for the application, and how the agent
 * is registered as a systemd user service. The fixture builds a real tree in a scratch folder and
 * gives the manager a command runner that records each argv and returns a preset answer, so links
 * and unit files are real while systemctl is not run. Within the registration test, later steps
 * build on files and answers left by earlier ones. The last test hands the registered unit to the
 * real systemd-analyze.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "HostControl/AgentServiceManager.hpp"
#include "HostControl/InstallTree.hpp"
#include "HostControl/linux/SystemdUserServiceManager.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::host_control {
namespace {

namespace fs = std::filesystem;
using St = ServiceStatus;
using Svc = AgentService;

TEST(AgentServiceManager, StatusAsTheApplicationSeesIt) {
  struct Case {
    St status;
    bool unitInTree, installed;
    Svc service;
  };
  // The two flags decide where the status alone is not enough: enabled with installed false gives
  // outsideApplications, and notFound gives notRegistered if the tree has a unit to register,
  // notFound if it has none.
  const Case cases[] = {
      {St::enabled, true, false, Svc::outsideApplications},  {St::enabled, true, true, Svc::enabled},
      {St::notRegistered, true, true, Svc::notRegistered},    {St::requiresApproval, true, true, Svc::requiresApproval},
      {St::notFound, true, true, Svc::notRegistered},         {St::notFound, false, true, Svc::notFound},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(agentService(cases[i].status, cases[i].unitInTree, cases[i].installed), cases[i].service);
  }
  FixedServiceManager fixed(St::notRegistered);
  EXPECT_TRUE(fixed.reload());
  EXPECT_EQ(fixed.unregistrations, 1);
  EXPECT_EQ(fixed.registrations, 1);
  EXPECT_EQ(fixed.status(), St::enabled);
  fixed.failure = "no user manager";
  EXPECT_EQ(fixed.registerAgent().error(), "no user manager");
}

// A tree whose agent program is a real executable, at a path with a space.
struct TreeFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(scratch.ok());
    agent = tree + "/" + std::string(InstallTree::agentProgram);
    fs::create_directories(fs::path(agent).parent_path());
    fs::copy_file("/bin/true", agent);
    fs::permissions(agent, fs::perms(0755));
  }
  test_support::ScratchFolder scratch{"agent-unit"};
  std::string tree = scratch.file("home dir/.local/opt/halvern");
  std::string units = scratch.file("systemd/user");
  std::string agent;
  std::vector<std::vector<std::string>> calls;
  std::string answer = "enabled\n";
  int exitCode = 0;
  // The lambda reads answer and exitCode when a command runs, so a test changes the next outcome
  // by assigning them. tree and units must be declared above manager, which is initialised from
  // them.
  SystemdUserServiceManager manager{tree, units, [this](const std::vector<std::string>& argv) {
                                      calls.push_back(argv);
                                      return SystemdUserServiceManager::Outcome{exitCode, answer};
                                    }};
};

using SystemdUnit = TreeFixture;

TEST_F(SystemdUnit, RegistersEnablesAndUnregisters) {
  // With no unit in place the status is known without asking systemctl, hence the empty calls.
  EXPECT_EQ(manager.status(), St::notFound);
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(manager.registerAgent());
  // The unit lies in the tree; the user's unit folder links to it.
  EXPECT_EQ(manager.treeUnitPath(), tree + "/lib/systemd/user/" + std::string(AgentUnit::name));
  EXPECT_EQ(test_support::readText(manager.treeUnitPath()), AgentUnit::text(agent));
  ASSERT_TRUE(fs::is_symlink(manager.unitPath()));
  EXPECT_EQ(fs::read_symlink(manager.unitPath()), manager.treeUnitPath());
  EXPECT_EQ(test_support::readText(manager.unitPath()), AgentUnit::text(agent));
  // Order matters: systemd has to reload its unit files before it can enable one that was just
  // written.
  const std::vector<std::vector<std::string>> registered{
      {"systemctl", "--user", "daemon-reload"},
      {"systemctl", "--user", "enable", "--now", std::string(AgentUnit::name)}};
  EXPECT_EQ(calls, registered);
  struct Case {
    const char* answer;
    St status;
  };
  // The exit code stays 0 here, so the text alone decides; except in the empty case it ends with a
  // newline.
  for (const Case& c : {Case{"enabled\n", St::enabled}, Case{"masked\n", St::requiresApproval},
                        Case{"disabled\n", St::notRegistered}, Case{"", St::notFound}}) {
    SCOPED_TRACE(c.answer);
    answer = c.answer;
    EXPECT_EQ(manager.status(), c.status);
  }
  // Drops the commands recorded so far, so that front() is the first one of the unregistration.
  calls.clear();
  ASSERT_TRUE(manager.unregisterAgent());
  EXPECT_FALSE(fs::exists(fs::symlink_status(manager.unitPath())));
  EXPECT_TRUE(fs::exists(manager.treeUnitPath()));  // the unit stays with its tree
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"systemctl", "--user", "disable", "--now",
                                                     std::string(AgentUnit::name)}));
  EXPECT_TRUE(manager.unregisterAgent());  // nothing registered: nothing to do
  // Registering again replaces an earlier plain file; a link left dangling
  // by a removed tree counts as no unit.
  calls.clear();
  // The link is gone by now, so this creates a plain file; through a link it would overwrite the
  // unit in the tree.
  std::ofstream(manager.unitPath()) << "stale";
  ASSERT_TRUE(manager.registerAgent());
  EXPECT_TRUE(fs::is_symlink(manager.unitPath()));
  fs::remove(manager.treeUnitPath());
  EXPECT_EQ(manager.status(), St::notFound);
  exitCode = 1;
  answer = "Failed to connect to bus\n";
  // The first command already fails, so the error names daemon-reload and carries the output
  // without its newline.
  EXPECT_EQ(manager.registerAgent().error(), "daemon-reload failed: Failed to connect to bus");
}

TEST(AgentUnitText, QuotesPaths) {
  EXPECT_EQ(AgentUnit::quoted("/a b/c"), "\"/a b/c\"");
  // A quote and a backslash each get a backslash in front, and the percent sign is doubled because
  // systemd would otherwise expand %d as a specifier.
  EXPECT_EQ(AgentUnit::quoted("/a\"b\\c%d"), "\"/a\\\"b\\\\c%%d\"");
}

// systemd's own checker accepts the unit (and refuses one whose program is missing).
TEST_F(SystemdUnit, SystemdAnalyzeAcceptsTheUnit) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  ASSERT_TRUE(manager.registerAgent());
  const std::string runtime = scratch.file("runtime");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  test_support::RunOptions options;
  options.environment = {"XDG_RUNTIME_DIR=" + runtime, "SYSTEMD_LOG_COLOR=0"};
  const auto accepted = test_support::run({"/usr/bin/systemd-analyze", "verify", "--user", manager.unitPath()}, options);
  EXPECT_EQ(accepted.exitCode, 0) << accepted.output;
  EXPECT_EQ(accepted.output, "");  // no warning either

  // The unit text is unchanged; the missing program is the one difference between the two runs.
  fs::remove(agent);
  const auto refused = test_support::run({"/usr/bin/systemd-analyze", "verify", "--user", manager.unitPath()}, options);
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.output.find("not executable"), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace halvern::host_control
