/*
 * Checks where the control socket lives, how its folder is made private, and which peers may talk
 * over it. Larger tests are tables of cases whose set-up function runs just before its case is
 * checked, so a case is added as one more row. Peer checks go through FixedInspector, which
 * returns preset answers, so no socket or second process is needed. Manifests are signed on the
 * spot from fixed seeds, and a capturing log sink lets refusals be compared by their exact text.
 * The folder and location tests work on real directories inside a ScratchFolder.
 */
#include "HostControl/HostPaths.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HostControl/HostBundleLayout.hpp"
#include "HostControl/PeerPolicy.hpp"
#include "HostControl/RefusedAgent.hpp"
#include "HostControl/tests/HostControlTestSupport.hpp"
#include "base/LogSink.hpp"

namespace halvern::host_control {
namespace {

TEST(HostPaths, SocketLivesInTheRuntimeFolderOrTheSupportFolder) {
  EXPECT_EQ(HostPaths::supportFolder({"/home/u", std::nullopt}), "/home/u/Library/Application Support/Halvern");
  EXPECT_EQ(HostPaths::controlSocket({"/home/u", std::nullopt}), "/home/u/Library/Application Support/Halvern/control.sock");
  // With a runtime folder given, the home folder plays no part in the path, and the subfolder is
  // lower case here.
  EXPECT_EQ(HostPaths::controlSocket({"/home/u", "/run/user/1000"}), "/run/user/1000/halvern/control.sock");
}

// The longest path plus its closing zero takes 104 bytes: index 102 holds the last character and
// index 103 the zero. One byte more is refused with an error instead of being cut short.
TEST(HostPaths, AddressHoldsAtMost103Bytes) {
  auto exact = socketAddress(std::string(103, 'a'));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->sun_family, AF_UNIX);
  EXPECT_EQ(exact->sun_path[102], 'a');
  EXPECT_EQ(exact->sun_path[103], 0);
  EXPECT_EQ(socketAddress(std::string(104, 'a')).error().kind, ControlSocketError::Kind::pathTooLong);
  // Bytes, not characters: 52 two-byte characters are 104 bytes.
  std::string wide;
  for (int i = 0; i < 52; ++i) wide += "\u00e9";
  EXPECT_FALSE(socketAddress(wide));
}

// A missing or too open folder is put right, while something that is not the user's own real
// directory is refused and reported as folderNotPrivate.
TEST(HostPaths, PreparesAPrivateFolder) {
  testing::ScratchFolder scratch("hpf");
  using Kind = ControlSocketError::Kind;
  struct Case {
    const char* name;
    std::function<std::string()> setUp;  // returns the folder to prepare
    // None means that the call must succeed and leave the folder at mode 0700.
    std::optional<Kind> error;
  };
  const Case cases[] = {
      {"missing with parents", [&] { return scratch / "a/b/c"; }, std::nullopt},
      {"too open", [&] {
         // The chmod sets 0755 whatever the umask is. No error is expected, so an existing folder
         // has to be tightened to 0700, not just accepted or refused.
         std::filesystem::create_directory(scratch / "open");
         ::chmod((scratch / "open").c_str(), 0755);
         return scratch / "open";
       }, std::nullopt},
      {"another user's", [&] {
         std::filesystem::create_directory(scratch / "theirs");
         (void)!::chown((scratch / "theirs").c_str(), 65534, 65534);
         return scratch / "theirs";
       }, Kind::folderNotPrivate},
      {"a regular file", [&] {
         std::ofstream(scratch / "file") << "x";
         return scratch / "file";
       }, Kind::folderNotPrivate},
      {"a link to a private folder", [&] {
         std::filesystem::create_directory(scratch / "real");
         ::chmod((scratch / "real").c_str(), 0700);
         // The target would pass by itself, being a directory with mode 0700, so the refusal must
         // come from the link.
         std::filesystem::create_directory_symlink(scratch / "real", scratch / "link");
         return scratch / "link";
       }, Kind::folderNotPrivate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.setUp();
    auto result = HostPaths::preparePrivateFolder(folder);
    if (c.error) {
      // Stops the whole test on a mismatch, because the next line reads an error that a successful
      // result does not hold.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.error);
    } else {
      ASSERT_TRUE(result);
      struct stat st {};
      // lstat does not follow links, so the mode read belongs to the prepared path itself.
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  // The link's target was not touched through it.
  struct stat real {};
  ASSERT_EQ(::lstat((scratch / "real").c_str(), &real), 0);
  EXPECT_EQ(real.st_mode & 0777, 0700u);
}

// Fixed answers about a peer.
class FixedInspector final : public PeerInspector {
 public:
  // The defaults describe a peer running as our own user, with no known program and no manifest. A
  // case changes just the fields it is about.
  uid_t own = 1000;
  std::optional<uid_t> user = 1000;
  std::optional<PeerProgram> program;
  std::optional<InstallManifest> manifest;
  uid_t ownUser() const override { return own; }
  std::optional<uid_t> peerUser(int) const override { return user; }
  // Taken from the same program as the path and the digest, so the answers about a peer cannot
  // contradict each other.
  std::optional<pid_t> peerPid(int) const override { return program ? std::optional(program->pid) : std::nullopt; }
  std::optional<PeerProgram> peerProgram(int) const override { return program; }
  std::optional<std::string> runningPath(pid_t) const override { return program ? std::optional(program->path) : std::nullopt; }
  // Points into this object, so it holds only while the inspector lives and its manifest is not
  // reset.
  const InstallManifest* ownManifest() const override { return manifest ? &*manifest : nullptr; }
  // The same field also stands for our own program, which is what PeerPolicy::sameProgram is
  // tested with.
  std::optional<PeerProgram> ownProgram() const override { return program; }
};

// Builds a manifest with one entry by signing and then verifying it with the key pair of one seed,
// so tests get it through the same verify call as the signature test below.
InstallManifest manifestWith(std::string_view identifier, const ProgramDigest& digest) {
  base::Bytes seed(32, 3);
  const std::string body = InstallManifest::bodyFor({{std::string(identifier), digest}});
  return InstallManifest::verify(base::asBytes(body), *InstallManifest::sign(body, seed),
                                 *InstallManifest::publicKeyOf(seed))
      .value();
}

TEST(PeerPolicy, ChecksUserThenTheSignedManifest) {
  const ProgramDigest good = sha256Of(base::asBytes("good program"));
  const ProgramDigest other = sha256Of(base::asBytes("other program"));
  auto log = std::make_shared<base::CapturingLogSink>();
  const base::Logger logger("control", log);
  struct Case {
    const char* name;
    PeerPolicy policy;
    std::function<void(FixedInspector&)> setUp;
    bool admitted;
    // The exact lines expected in the log; empty means the decision must be silent, as it is for a
    // wrong user or digest.
    std::vector<std::string> logged;
  };
  const PeerPolicy userOnly(std::nullopt, std::nullopt);
  const PeerPolicy identified(std::string("app.id"), std::string("/opt/halvern"));
  const std::vector<Case> cases = {
      {"same user, no identifier", userOnly, [](FixedInspector&) {}, true, {}},
      {"other user", userOnly, [](FixedInspector& i) { i.user = 0; }, false, {}},
      {"user unknown", userOnly, [](FixedInspector& i) { i.user.reset(); }, false, {}},
      {"matching digest", identified, [&](FixedInspector& i) {
         i.manifest = manifestWith("app.id", good);
         i.program = PeerProgram{42, "/opt/halvern/app", good};
       }, true, {}},
      {"other digest", identified, [&](FixedInspector& i) {
         i.manifest = manifestWith("app.id", good);
         i.program = PeerProgram{42, "/opt/halvern/app", other};
       }, false, {}},
      {"replaced on disk", identified, [&](FixedInspector& i) {
         i.manifest = manifestWith("app.id", good);
         // The digest still matches, so the path alone causes the refusal. Linux adds " (deleted)"
         // to the path of a running program whose file was removed or replaced.
         i.program = PeerProgram{42, "/opt/halvern/app (deleted)", good};
       }, false, {}},
      {"identifier not in manifest", identified, [&](FixedInspector& i) {
         // The digest is listed, but under else.id, while the policy asks for app.id: a known
         // digest under another identifier is not enough.
         i.manifest = manifestWith("else.id", good);
         i.program = PeerProgram{42, "/opt/halvern/app", good};
       }, false, {}},
      {"no manifest", identified, [&](FixedInspector& i) { i.program = PeerProgram{42, "/opt/halvern/app", good}; },
       false, {"control peer refused: this build is not signed with a team"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log->clear();
    // A new inspector for each case, as the cleared log above, keeps one case's set-up from
    // leaking into the next.
    FixedInspector inspector;
    c.setUp(inspector);
    // FixedInspector ignores the descriptor, so 3 need not be open. The false selects the manifest
    // check; the next test passes true for the location check.
    EXPECT_EQ(c.policy.admits(3, false, inspector, logger), c.admitted);
    EXPECT_EQ(log->messages("control"), c.logged);
  }
}

TEST(PeerPolicy, DebugBuildChecksTheLocation) {
  testing::ScratchFolder scratch("hpp");
  std::filesystem::create_directories(scratch / "bundle");
  std::filesystem::create_directory_symlink(scratch / "bundle", scratch / "alias");
  auto log = std::make_shared<base::CapturingLogSink>();
  const base::Logger logger("control", log);
  FixedInspector inspector;
  // No manifest is set, so admission here rests on the location.
  inspector.program = PeerProgram{42, scratch / "bundle/agent", {}};
  // The expected folder is named through a link and the program through the real path, so links
  // must be resolved before the two are compared.
  EXPECT_TRUE(PeerPolicy(std::string("x"), scratch / "alias").admits(3, true, inspector, logger));
  // The scratch folder is two levels above the agent. The program must lie directly in the
  // expected folder, not just somewhere below it.
  EXPECT_FALSE(PeerPolicy(std::string("x"), scratch.path().string()).admits(3, true, inspector, logger));
  EXPECT_EQ(log->messages("control"), (std::vector<std::string>{"control peer refused: not at the expected location"}));
  log->clear();
  // Without an expected location the peer is refused; the check is not skipped.
  EXPECT_FALSE(PeerPolicy(std::string("x"), std::nullopt).admits(3, true, inspector, logger));
  EXPECT_EQ(log->messages("control"), (std::vector<std::string>{"control peer refused: no expected peer location"}));
}

TEST(PeerPolicy, SameProgramInADevelopmentBuild) {
  FixedInspector inspector;
  inspector.program = PeerProgram{42, "/opt/halvern/agent", {}};
  const PeerPolicy p = PeerPolicy::sameProgram(inspector);
  EXPECT_TRUE(p.requireSameUser);
  EXPECT_EQ(p.peerIdentifier, std::string(""));  // the empty text, not none
  // The folder of our own program: /opt/halvern/agent gives /opt/halvern.
  EXPECT_EQ(p.peerPath, "/opt/halvern");
}

// The agent is expected in libexec below the given folder, and the app one level above a given
// libexec folder. Trailing slashes and dot parts are resolved first, so halvern/./bin/.. counts as
// halvern.
TEST(HostBundleLayout, ExpectedPaths) {
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::agentIdentifier, "/home/ada/.local/opt/halvern/"),
            "/home/ada/.local/opt/halvern/libexec");
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::agentIdentifier, "/home/ada/.local/opt/halvern/./bin/.."),
            "/home/ada/.local/opt/halvern/libexec");
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::appIdentifier, "/home/ada/.local/opt/halvern/libexec/"),
            "/home/ada/.local/opt/halvern");
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::appIdentifier, "/build/HalvernSessionAgent"), std::nullopt);
  // Nothing but the root would remain above libexec, so there is no answer.
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::appIdentifier, "/libexec"), std::nullopt);
  // The last folder name is compared whole; libexecx merely starts with libexec.
  EXPECT_EQ(HostBundleLayout::expectedPath(HostBundleLayout::appIdentifier, "/opt/halvern/libexecx"), std::nullopt);
  EXPECT_EQ(HostBundleLayout::expectedPath("com.example.other", "/home/ada/.local/opt/halvern"), std::nullopt);
  const auto production = PeerPolicy::production(HostBundleLayout::agentIdentifier, "/opt/halvern");
  EXPECT_EQ(production.peerIdentifier, std::string(HostBundleLayout::agentIdentifier));
  EXPECT_EQ(production.peerPath, "/opt/halvern/libexec");
}

// No program path means orphaned, and a path inside the bundle means replaced. The match ends at a
// folder boundary, so /bb/x is not inside /b, and the bundle path itself does not count as inside.
TEST(RefusedAgent, ClassifiesByProgramPath) {
  struct Case {
    std::optional<std::string> program, bundle;
    RefusedAgent result;
  };
  const Case cases[] = {
      {std::nullopt, std::string("/b"), RefusedAgent::orphaned},
      {std::string("/b/x"), std::nullopt, RefusedAgent::other},
      {std::string("/b/x"), std::string("/b"), RefusedAgent::replaced},
      {std::string("/b/x"), std::string("/b/"), RefusedAgent::replaced},
      {std::string("/b"), std::string("/b"), RefusedAgent::other},
      {std::string("/bb/x"), std::string("/b"), RefusedAgent::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyRefusedAgent(c.program, c.bundle), c.result);
  }
  EXPECT_TRUE(isUpdatedAgent(RefusedAgent::orphaned));
  EXPECT_FALSE(isUpdatedAgent(RefusedAgent::other));
}

TEST(InstallManifest, RefusesABadSignatureAndReadsTheDigests) {
  base::Bytes seed(32, 9);
  const ProgramDigest digest = sha256Of(base::asBytes("x"));
  const std::string body = InstallManifest::bodyFor({{"a.id", digest}});
  auto signature = *InstallManifest::sign(body, seed);
  auto key = *InstallManifest::publicKeyOf(seed);
  auto manifest = InstallManifest::verify(base::asBytes(body), signature, key);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->digestFor("a.id"), digest);
  EXPECT_EQ(manifest->identifierOf(digest), "a.id");
  // One flipped bit is enough to spoil the signature, while body and key stay as they were.
  signature[0] ^= 1;
  EXPECT_EQ(InstallManifest::verify(base::asBytes(body), signature, key).error(), InstallManifest::Error::badSignature);
  const std::string forged = InstallManifest::bodyFor({{"a.id", sha256Of(base::asBytes("y"))}});
  // Signs the true body again because the earlier signature is now damaged; with that one, the
  // refusal would not show that the changed body is what fails.
  EXPECT_FALSE(InstallManifest::verify(base::asBytes(forged), *InstallManifest::sign(body, seed), key));
}

}  // namespace
}  // namespace halvern::host_control
