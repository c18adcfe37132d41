/*
 * Runs BundleMove on real files in a scratch folder: a signed download is staged, checked and put
 * in place of the installed copy, then the download is trashed. Small trees whose program text
 * carries the version show afterwards which build lies where. Two wrappers, one around the
 * signature check and one around the file system, make a chosen step fail, and a tmpfs provides
 * full, read-only and separate volumes. The recurring expectation is that either the new build is
 * installed, or the earlier state and the download are still there, with no staging folder left
 * behind.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "HostControl/BundleMove.hpp"
#include "HostControl/HostBundleLayout.hpp"
#include "HostControl/InstallManifest.hpp"
#include "HostControl/InstallTree.hpp"
#include "HostControl/linux/LocalFileSystem.hpp"
#include "HostControl/linux/ManifestSignatureCheck.hpp"
#include "test-support/ScratchFolder.hpp"
#include "test-support/TmpfsMount.hpp"

namespace halvern::host_control {
namespace {

namespace fs = std::filesystem;
using Outcome = BundleMove::Outcome;
using test_support::readText;

// Fixed seeds give the same key pairs in every run. The fixture's check holds the public key of
// kSeed, so a tree signed with kOtherSeed is well formed but carries the wrong signature.
const base::Bytes kSeed(32, 7);
const base::Bytes kOtherSeed(32, 9);

void writeFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An installed tree: information file, both programs and a manifest signed
// with `seed`. `padding` makes the application program that many bytes longer.
void makeTree(const fs::path& root, std::string_view version, const base::Bytes& seed, size_t padding = 0,
              std::string_view identifier = HostBundleLayout::appIdentifier) {
  // The identifier goes into this file only; the manifest below keeps the usual names, so a tree
  // with a foreign identifier differs from a normal one in this file alone. Doubled braces are
  // literal braces to fmt.
  writeFile(root / InstallTree::infoFile, fmt::format(R"({{"CFBundleIdentifier":"{}","CFBundleVersion":"{}"}})",
                                                      identifier, version));
  const std::string app = "app build " + std::string(version) + std::string(padding, 'x');
  const std::string agent = "agent build " + std::string(version);
  writeFile(root / InstallTree::appProgram, app);
  writeFile(root / InstallTree::agentProgram, agent);
  // The manifest lists a digest for each program, taken from the very strings written above. A
  // program changed later no longer matches its digest, while the signature over the body still
  // holds.
  const std::string body = InstallManifest::bodyFor({{std::string(HostBundleLayout::appIdentifier), sha256Of(base::asBytes(app))},
                                                     {std::string(HostBundleLayout::agentIdentifier), sha256Of(base::asBytes(agent))}});
  writeFile(root / InstallTree::manifestFile, body);
  const auto signature = InstallManifest::sign(body, seed);
  writeFile(root / InstallTree::signatureFile, std::string(signature->begin(), signature->end()));
}

std::string versionAt(const fs::path& root) { return readText(root / InstallTree::appProgram); }

// Looks at the direct children of folder, which must exist since directory_iterator throws
// otherwise. An entry whose name starts with the prefix means a move did not clean up after
// itself.
bool stagingLeft(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(".halvern-staging-")) return true;
  }
  return false;
}

// Lays out an install folder, a downloads folder holding a signed build 10, and a trash path, all
// below scratch_. scratch_ is declared first because the paths and files_ are initialised from it.
// The destination itself is not created, so a test that wants an installed copy makes one.
class BundleMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    fs::create_directories(installFolder_);
    fs::create_directories(downloads_);
    makeTree(source_, "10", kSeed);
  }
  // Without arguments this is build 10 moving itself in with consent to replace; std::nullopt
  // means the running build's version is unknown. asked_ and log_ keep adding up over several
  // runs, so a test that compares them per case resets them first.
  Outcome run(std::optional<std::string> ownVersion = "10", bool replace = true,
              const BundleSignatureCheck* check = nullptr) {
    BundleMove move(source_.string(), destination_.string(), std::move(ownVersion), files_,
                    check ? *check : check_);
    return move.run([&] { ++asked_; return replace; }, [&](std::string_view line) { log_.emplace_back(line); });
  }

  test_support::ScratchFolder scratch_{"bundle-move"};
  fs::path installFolder_ = scratch_.path() / "home/.local/opt";
  fs::path downloads_ = scratch_.path() / "Downloads";
  fs::path source_ = downloads_ / "halvern";
  fs::path destination_ = installFolder_ / "halvern";
  LocalFileSystem files_{(scratch_.path() / "Trash").string()};
  ManifestSignatureCheck check_{InstallManifest::publicKeyOf(kSeed)};
  int asked_ = 0;
  std::vector<std::string> log_;
};

TEST_F(BundleMoveTest, MovesIntoAnEmptyPlaceAndTrashesTheDownload) {
  EXPECT_EQ(run(), Outcome::moved);
  EXPECT_TRUE(log_.empty()) << log_.front();
  EXPECT_EQ(asked_, 0);
  EXPECT_EQ(versionAt(destination_), "app build 10");
  EXPECT_FALSE(fs::exists(source_));
  // The trash follows the freedesktop layout: the item lies under files, and under info a record
  // with the path it came from.
  EXPECT_EQ(versionAt(scratch_.path() / "Trash/files/halvern"), "app build 10");
  EXPECT_TRUE(readText(scratch_.path() / "Trash/info/halvern.trashinfo").find("Path=" + source_.string()) !=
              std::string::npos);
  EXPECT_FALSE(stagingLeft(installFolder_));
}

TEST_F(BundleMoveTest, InstalledCopyReplacedOnlyByTheSameOrAnOlderBuild) {
  struct Case {
    const char* installed;
    std::optional<std::string> own;
    Outcome outcome;
    std::string after;
  };
  // Versions compare part by part as numbers: 1.10 is newer than 1.9, although as text it would
  // sort before it. With an unknown own version the installed build does not count as newer, so
  // even 11 gives way to 10.
  const Case cases[] = {
      {"10", std::string("9"), Outcome::newerInstalled, "app build 10"},
      {"9", std::string("10"), Outcome::moved, "app build 10"},
      {"10", std::string("10"), Outcome::moved, "app build 10"},
      {"11", std::nullopt, Outcome::moved, "app build 10"},
      {"1.10", std::string("1.9"), Outcome::newerInstalled, "app build 1.10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed);
    fs::remove_all(destination_);
    if (!fs::exists(source_)) makeTree(source_, "10", kSeed);
    makeTree(destination_, c.installed, kSeed);
    asked_ = 0;
    EXPECT_EQ(run(c.own), c.outcome);
    EXPECT_EQ(versionAt(destination_), c.after);
    // The question comes up once where a copy is replaced, and not at all when the installed one
    // is newer.
    EXPECT_EQ(asked_, c.outcome == Outcome::moved ? 1 : 0);
    EXPECT_FALSE(stagingLeft(installFolder_));
  }
  // log_ is not cleared inside the loop, so this covers all five runs, including the repeated
  // trashing of a folder with the same name.
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(BundleMove::isNewer("10", "9"));
  EXPECT_FALSE(BundleMove::isNewer("9", "10"));
  // A leading zero does not count: 010 and 10 are equal, and equal is not newer. In the last check
  // 1.2.1 beats 1.2 because it has an extra part.
  EXPECT_FALSE(BundleMove::isNewer("010", "10"));
  EXPECT_TRUE(BundleMove::isNewer("1.10", "1.9"));
  EXPECT_TRUE(BundleMove::isNewer("1.2.1", "1.2"));
}

TEST_F(BundleMoveTest, RefusedCopiesLeaveTheInstalledCopyAlone) {
  makeTree(destination_, "9", kSeed);
  struct Case {
    const char* name;
    // Runs on a complete, signed tree just before the move, so each case differs from a good
    // download in at most one respect.
    std::function<void()> spoil;
    std::optional<base::Bytes> ownKey;
    std::string line;
  };
  const Case cases[] = {
      {"program changed after signing", [&] { writeFile(source_ / InstallTree::agentProgram, "tampered"); },
       InstallManifest::publicKeyOf(kSeed),
       "copy refused: com.brellwick.halvern.host.agent failed its signature check (3)"},
      {"signed by another key", [&] { makeTree(source_, "10", kOtherSeed); }, InstallManifest::publicKeyOf(kSeed),
       "copy refused: com.brellwick.halvern.host failed its signature check (2)"},
      {"no manifest", [&] { fs::remove(source_ / InstallTree::signatureFile); }, InstallManifest::publicKeyOf(kSeed),
       "copy refused: com.brellwick.halvern.host failed its signature check (1)"},
      {"program is a link", [&] {
         // The link points at a real program, so a check that followed it would read /bin/sh
         // instead of noticing the link.
         fs::remove(source_ / InstallTree::appProgram);
         fs::create_symlink("/bin/sh", source_ / InstallTree::appProgram);
       },
       InstallManifest::publicKeyOf(kSeed), "copy refused: com.brellwick.halvern.host failed its signature check (4)"},
      {"running build has no key", [] {}, std::nullopt, "copy refused: this build is not signed with a team"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(source_);
    makeTree(source_, "10", kSeed);
    c.spoil();
    log_.clear();
    const ManifestSignatureCheck check(c.ownKey);
    EXPECT_EQ(run("10", true, &check), Outcome::manual);
    EXPECT_EQ(log_, std::vector<std::string>{c.line});
    EXPECT_EQ(versionAt(destination_), "app build 9");
    EXPECT_TRUE(fs::exists(source_));
    EXPECT_FALSE(stagingLeft(installFolder_));
  }
}

TEST_F(BundleMoveTest, StopsBeforeTouchingAnything) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool replace;
    std::vector<std::string> log;
  };
  const fs::path elsewhere = scratch_.path() / "elsewhere";
  const Case cases[] = {
      {"called off", [&] { makeTree(destination_, "9", kSeed); }, false, {"replacing called off"}},
      {"no information file", [&] {
         makeTree(destination_, "9", kSeed);
         fs::remove(destination_ / InstallTree::infoFile);
       },
       true, {"the copy in Applications is not a readable Halvern Host"}},
      {"version not text", [&] { writeFile(destination_ / InstallTree::infoFile,
                                           R"({"CFBundleIdentifier":"com.brellwick.halvern.host","CFBundleVersion":9})"); },
       true, {"the copy in Applications is not a readable Halvern Host"}},
      {"another program", [&] { makeTree(destination_, "9", kSeed, 0, "com.example.other"); }, true,
       {"the copy in Applications is not a readable Halvern Host"}},
      // A link at the destination could send the install anywhere.
      {"destination is a link", [&] {
         makeTree(elsewhere, "9", kSeed);
         fs::create_directory_symlink(elsewhere, destination_);
       },
       true, {"the copy in Applications is a symbolic link"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(destination_);
    c.prepare();
    log_.clear();
    // For a link the comparison uses the word "link", as reading through it would show the folder
    // behind; that folder is checked after the loop.
    const auto before = fs::is_symlink(destination_) ? std::string("link") : readText(destination_ / InstallTree::infoFile);
    EXPECT_EQ(run("10", c.replace), Outcome::manual);
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(fs::is_symlink(destination_) ? std::string("link") : readText(destination_ / InstallTree::infoFile), before);
    EXPECT_TRUE(fs::exists(source_));
    EXPECT_FALSE(stagingLeft(installFolder_));
  }
  EXPECT_EQ(versionAt(elsewhere), "app build 9");
  // Already in place, also when written with "." and "..".
  BundleMove same((installFolder_ / "./x/../halvern").string(), destination_.string(), "10", files_, check_);
  // The replace callback is null, so this path has to reach moved without asking. Folder x does
  // not exist, so the ".." after it has to be normalised as text; the file system could not
  // resolve it.
  EXPECT_EQ(same.run(nullptr, [&](std::string_view l) { log_.emplace_back(l); }), Outcome::moved);
}

// Passes the staged copy, then fails whatever is checked afterwards.
class OnceCheck final : public BundleSignatureCheck {
 public:
  explicit OnceCheck(const BundleSignatureCheck& real) : real_(real) {}
  // BundleMove checks the staged copy first and the installed result second; failing from the
  // second call on imitates a copy that changed in between. The counter belongs to the object, so
  // each run needs a new OnceCheck.
  FileResult verify(const std::string& tree) const override {
    if (calls_++ == 0) return real_.verify(tree);
    return std::unexpected(std::string("installed copy changed"));
  }

 private:
  const BundleSignatureCheck& real_;
  mutable int calls_ = 0;
};

TEST_F(BundleMoveTest, InstalledResultThatFailsItsCheckIsSwappedBack) {
  makeTree(destination_, "9", kSeed);
  const OnceCheck check(check_);
  EXPECT_EQ(run("10", true, &check), Outcome::manual);
  EXPECT_EQ(log_, std::vector<std::string>{"final move failed: installed copy changed"});
  EXPECT_EQ(versionAt(destination_), "app build 9");
  EXPECT_TRUE(fs::exists(source_));
  EXPECT_FALSE(stagingLeft(installFolder_));

  // Without an earlier copy there is nothing to swap back, so the failed result has to disappear
  // from the destination.
  fs::remove_all(destination_);
  log_.clear();
  const OnceCheck fresh(check_);
  EXPECT_EQ(run("10", true, &fresh), Outcome::manual);
  EXPECT_FALSE(fs::exists(destination_));
  EXPECT_TRUE(fs::exists(source_));
}

TEST_F(BundleMoveTest, DownloadMarkRemoved) {
  const std::string program = (source_ / InstallTree::appProgram).string();
  const std::string name(InstallTree::quarantineAttribute);
  // 17 is the length of the value without a terminating zero. The l variants work on a link itself
  // instead of its target.
  if (::lsetxattr(program.c_str(), name.c_str(), "https://x.example", 17, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  }
  ::lsetxattr(source_.c_str(), name.c_str(), "https://x.example", 17, 0);
  EXPECT_EQ(run(), Outcome::moved);
  char buf[64];
  EXPECT_LT(::lgetxattr((destination_ / InstallTree::appProgram).c_str(), name.c_str(), buf, sizeof buf), 0);
  // ENODATA means the file is there but lacks the attribute; a missing file would give ENOENT and
  // pass the line above just as well.
  EXPECT_EQ(errno, ENODATA);
  EXPECT_LT(::lgetxattr(destination_.c_str(), name.c_str(), buf, sizeof buf), 0);
  EXPECT_TRUE(files_.removeQuarantine(destination_.string()));  // nothing marked: still fine
}

// The real file system, with one chosen operation failing.
class FailingFiles final : public BundleFileSystem {
 public:
  // The string names the one operation that returns "disk full" without touching the disk; the
  // rest goes to real, which must outlive this object as it is held by reference. A name that no
  // method passes to fail() makes nothing fail.
  FailingFiles(BundleFileSystem& real, std::string failing) : real_(real), failing_(std::move(failing)) {}
  bool fileExists(const std::string& p) const override { return real_.fileExists(p); }
  bool isSymbolicLink(const std::string& p) const override { return real_.isSymbolicLink(p); }
  bool isWritableDirectory(const std::string& p) const override { return real_.isWritableDirectory(p); }
  FileResult copy(const std::string& a, const std::string& b) override { return fail("copy") ? no() : real_.copy(a, b); }
  FileResult move(const std::string& a, const std::string& b) override { return fail("move") ? no() : real_.move(a, b); }
  FileResult exchange(const std::string& a, const std::string& b) override {
    return fail("exchange") ? no() : real_.exchange(a, b);
  }
  FileResult trash(const std::string& p) override { return fail("trash") ? no() : real_.trash(p); }
  FileResult remove(const std::string& p) override { return real_.remove(p); }
  bool isOnReadOnlyVolume(const std::string& p) const override { return real_.isOnReadOnlyVolume(p); }
  std::optional<BundleIdentity> bundleIdentity(const std::string& p) const override { return real_.bundleIdentity(p); }
  std::expected<std::string, std::string> stagingFolder(const std::string& near) override {
    if (fail("staging")) return std::unexpected(std::string("disk full"));
    return real_.stagingFolder(near);
  }
  FileResult removeQuarantine(const std::string& p) override {
    return fail("quarantine") ? no() : real_.removeQuarantine(p);
  }

 private:
  bool fail(std::string_view op) const { return op == failing_; }
  static FileResult no() { return std::unexpected(std::string("disk full")); }
  BundleFileSystem& real_;
  std::string failing_;
};

TEST_F(BundleMoveTest, AFailingStepLeavesOneWorkingCopy) {
  struct Case {
    const char* failing;
    bool installed;
    Outcome outcome;
    std::vector<std::string> log;
    std::string after;  // at the destination; empty: nothing there
  };
  // Which operation finishes the move depends on the destination: with an installed copy it is
  // exchange, into an empty place it is move. That is why those two cases differ in installed.
  const Case cases[] = {
      {"staging", true, Outcome::manual, {"no staging folder: disk full"}, "app build 9"},
      {"copy", true, Outcome::manual, {"copy failed: disk full"}, "app build 9"},
      {"exchange", true, Outcome::manual, {"final move failed: disk full"}, "app build 9"},
      {"move", false, Outcome::manual, {"final move failed: disk full"}, ""},
      // These two do not stop the move.
      {"quarantine", true, Outcome::moved, {"quarantine not removed: disk full"}, "app build 10"},
      {"trash", false, Outcome::moved, {"downloaded copy not trashed: disk full"}, "app build 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    fs::remove_all(destination_);
    if (!fs::exists(source_)) makeTree(source_, "10", kSeed);
    if (c.installed) makeTree(destination_, "9", kSeed);
    log_.clear();
    FailingFiles files(files_, c.failing);
    BundleMove move(source_.string(), destination_.string(), "10", files, check_);
    EXPECT_EQ(move.run([] { return true; }, [&](std::string_view l) { log_.emplace_back(l); }), c.outcome);
    EXPECT_EQ(log_, c.log);
    if (c.after.empty()) {
      EXPECT_FALSE(fs::exists(destination_));
    } else {
      EXPECT_EQ(versionAt(destination_), c.after);
      EXPECT_TRUE(check_.verify(destination_.string()));
    }
    // An unfinished move must leave the download to try again with; after moved it may be gone or,
    // if trashing failed, still there.
    EXPECT_TRUE(c.outcome == Outcome::moved || fs::exists(source_));
    EXPECT_FALSE(stagingLeft(installFolder_));
  }
}

// The install folder on a small tmpfs: a copy that runs out of space
// half way, a read-only folder, a download on a read-only volume.
class BundleMoveOnTmpfs : public BundleMoveTest {
 protected:
  void SetUp() override {
    // The base fixture has to run first, since it creates the folder that serves as mount point.
    // The default download stays outside the tmpfs.
    BundleMoveTest::SetUp();
    mount_.emplace(installFolder_.string(), 256 * 1024);
    if (!mount_->ok()) GTEST_SKIP() << mount_->error();
  }
  // Unmounts while the scratch folder still exists; the fixture's members are destroyed after
  // TearDown.
  void TearDown() override { mount_.reset(); }
  std::optional<test_support::TmpfsMount> mount_;
};

TEST_F(BundleMoveOnTmpfs, CopyThatRunsOutOfSpaceKeepsTheInstalledCopy) {
  makeTree(destination_, "9", kSeed);
  fs::remove_all(source_);
  // 1 MiB of padding against a 256 KiB tmpfs: the application program cannot fit, though the
  // installed build 9 did.
  makeTree(source_, "10", kSeed, 1024 * 1024);
  EXPECT_EQ(run(), Outcome::manual);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("copy failed: ")) << log_[0];
  EXPECT_NE(log_[0].find("space"), std::string::npos) << log_[0];
  EXPECT_EQ(versionAt(destination_), "app build 9");
  EXPECT_TRUE(check_.verify(destination_.string()));
  EXPECT_TRUE(fs::exists(source_));
  EXPECT_FALSE(stagingLeft(installFolder_));
  // With the space back the same move succeeds.
  fs::remove_all(source_);
  makeTree(source_, "10", kSeed);
  log_.clear();
  // This fits only if the failed run freed its partial copy from the tmpfs.
  EXPECT_EQ(run(), Outcome::moved);
  EXPECT_EQ(versionAt(destination_), "app build 10");
}

TEST_F(BundleMoveOnTmpfs, ReadOnlyInstallFolderAsksForAManualMove) {
  ASSERT_TRUE(mount_->setReadOnly(true)) << mount_->error();
  EXPECT_EQ(run(), Outcome::manual);
  // An unwritable install folder yields manual without a log line, unlike a staging or copy step
  // that fails.
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(fs::exists(source_));
}

TEST_F(BundleMoveOnTmpfs, DownloadOnAReadOnlyVolumeStaysWhereItIs) {
  // Here the download lies on the tmpfs and the install folder beside it.
  mount_.reset();
  const fs::path image = scratch_.path() / "image";
  fs::create_directories(image);
  test_support::TmpfsMount volume(image.string(), 256 * 1024);
  ASSERT_TRUE(volume.ok()) << volume.error();
  makeTree(image / "halvern", "10", kSeed);
  ASSERT_TRUE(volume.setReadOnly(true)) << volume.error();
  source_ = image / "halvern";
  EXPECT_EQ(run(), Outcome::moved);
  // Leaving a download on a read-only volume is expected and silent; a trash step that fails is
  // reported, as in the next test.
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(versionAt(destination_), "app build 10");
  EXPECT_TRUE(fs::exists(source_));
}

TEST_F(BundleMoveOnTmpfs, DownloadThatCannotBeTrashedIsStillAMove) {
  // The download on a volume of its own: the trash on another cannot take it.
  mount_.reset();
  const fs::path stick = scratch_.path() / "stick";
  fs::create_directories(stick);
  test_support::TmpfsMount volume(stick.string(), 256 * 1024);
  ASSERT_TRUE(volume.ok()) << volume.error();
  makeTree(stick / "halvern", "10", kSeed);
  source_ = stick / "halvern";
  EXPECT_EQ(run(), Outcome::moved);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("downloaded copy not trashed: ")) << log_[0];
  EXPECT_EQ(versionAt(destination_), "app build 10");
  EXPECT_TRUE(fs::exists(source_));
  // Trash and download lie on different file systems, where a rename fails. is_empty throws on a
  // missing path, so the info folder itself must exist.
  EXPECT_TRUE(fs::is_empty(scratch_.path() / "Trash/info"));  // no record of an item that is not there
}

}  // namespace
}  // namespace halvern::host_control
