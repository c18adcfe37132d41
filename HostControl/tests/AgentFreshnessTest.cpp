#include <gtest/gtest.h>

#include <filesystem>

#include "HostControl/linux/AgentFreshness.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::host_control {
namespace {

namespace fs = std::filesystem;

// A program copied into a scratch folder, started, then replaced and removed
// on disk as an update would.
TEST(AgentFreshness, ReplacedAndRemovedProgramsOfARunningProcess) {
  test_support::ScratchFolder folder("freshness");
  ASSERT_TRUE(folder.ok());
  const std::string program = folder.file("agent");
  fs::copy_file("/bin/sleep", program);
  const auto before = AgentFreshness::installedProgram(program);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size, int64_t(fs::file_size(program)));

  test_support::ChildProcess child({program, "30"});
  ASSERT_TRUE(child.started()) << child.error();
  // The process's own program is the file at its path until it is replaced.
  // (posix_spawn returns once the child has exec'd.)
  const std::optional<FileIdentity> running = AgentFreshness::runningExecutable(child.pid());
  ASSERT_EQ(running, before->file);
  EXPECT_EQ(AgentFreshness::runningPath(child.pid()), program);
  EXPECT_FALSE(isStale(running, AgentFreshness::installedFile(program)));

  // An update moves a new file into place: same path, new identity.
  fs::copy_file("/bin/sleep", folder.file("agent.new"));
  fs::rename(folder.file("agent.new"), program);
  EXPECT_EQ(AgentFreshness::runningExecutable(child.pid()), before->file);
  EXPECT_TRUE(isStale(AgentFreshness::runningExecutable(child.pid()), AgentFreshness::installedFile(program)));
  EXPECT_EQ(AgentFreshness::runningPath(child.pid()), program);

  // The file removed altogether: the path can no longer be told.
  fs::remove(program);
  EXPECT_EQ(AgentFreshness::runningPath(child.pid()), std::nullopt);
  EXPECT_EQ(AgentFreshness::installedFile(program), std::nullopt);
  EXPECT_EQ(AgentFreshness::installedProgram(program), std::nullopt);
  EXPECT_FALSE(isStale(AgentFreshness::runningExecutable(child.pid()), std::nullopt));

  child.stop();
  EXPECT_EQ(AgentFreshness::runningExecutable(child.pid()), std::nullopt);  // exited and reaped
  EXPECT_EQ(AgentFreshness::runningPath(0), std::nullopt);
}

TEST(AgentFreshness, TreeOfAProgram) {
  EXPECT_EQ(AgentFreshness::treeOfProgram("/home/ada/.local/opt/halvern/bin/halvern-host"),
            "/home/ada/.local/opt/halvern");
  EXPECT_EQ(AgentFreshness::treeOfProgram("/home/ada/.local/opt/halvern/libexec/halvern-session-agent"),
            "/home/ada/.local/opt/halvern");
  EXPECT_EQ(AgentFreshness::treeOfProgram("/bin/halvern-host"), std::nullopt);
  EXPECT_EQ(AgentFreshness::treeOfProgram("/home/ada/.local/opt/halvern/libexec/halvern-host"), std::nullopt);
  EXPECT_EQ(AgentFreshness::treeOfProgram("/usr/bin/halvern"), std::nullopt);
  // A test program lies in no tree: it is neither installed nor may it act.
  EXPECT_EQ(AgentFreshness::ownTree(), std::nullopt);
  EXPECT_FALSE(AgentFreshness::currentIsApproved());
  EXPECT_FALSE(AgentFreshness::currentMayAct());
}

}  // namespace
}  // namespace halvern::host_control
