/*
 * Decides whether the program at the other end of a connected socket may talk to this one. The
 * factories build a policy from an identifier and a folder, and admits tests a peer against it
 * with facts from a PeerInspector. The user check comes first, then either the manifest digest or,
 * without a manifest and with debug on, the program's folder.
 */
#include "HostControl/PeerPolicy.hpp"

#include <climits>
#include <cstdlib>

#include "HostControl/HostBundleLayout.hpp"

namespace halvern::host_control {

namespace {
constexpr std::string_view kDeleted = " (deleted)";

// Gives the absolute path with symbolic links resolved, or none when the path doesn't exist or
// can't be followed.
std::optional<std::string> resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}
}  // namespace

bool PeerProgram::replacedOnDisk() const { return std::string_view(path).ends_with(kDeleted); }

std::string PeerProgram::folder() const {
  std::string_view p = path;
  if (p.ends_with(kDeleted)) p.remove_suffix(kDeleted.size());
  // "/opt/app/tool (deleted)" gives "/opt/app", "/tool" gives "/" and a bare "tool" gives ".".
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(p.substr(0, slash == 0 ? 1 : slash));
}

PeerPolicy PeerPolicy::production(std::string_view peerIdentifier, std::string_view ownBundle) {
  return PeerPolicy(std::string(peerIdentifier), HostBundleLayout::expectedPath(peerIdentifier, ownBundle));
}

PeerPolicy PeerPolicy::sameProgram(const PeerInspector& inspector) {
  auto own = inspector.ownProgram();
  // An empty identifier still counts as set, so the resulting policy keeps its program check.
  std::string identifier;
  if (own && inspector.ownManifest() != nullptr) {
    identifier = inspector.ownManifest()->identifierOf(own->digest).value_or("");
  }
  return PeerPolicy(identifier, own ? std::optional(own->folder()) : std::nullopt);
}

bool PeerPolicy::admits(int fd, bool debug, const PeerInspector& inspector, const base::Logger& log) const {
  const InstallManifest* manifest = inspector.ownManifest();
  if (requireSameUser) {
    auto user = inspector.peerUser(fd);
    // A user that can't be determined is refused like a different one.
    if (!user || *user != inspector.ownUser()) return false;
  }
  if (!peerIdentifier) return true;
  if (manifest != nullptr) {
    auto expected = manifest->digestFor(*peerIdentifier);
    if (!expected) return false;
    auto program = inspector.peerProgram(fd);
    // A program changed on disk after it started no longer matches what the
    // kernel still maps, whatever the digest of the old pages says.
    if (!program || program->replacedOnDisk()) return false;
    return program->digest == *expected;
  }
  // Reached only without a manifest, so the debug switch has no effect on the digest check above.
  if (!debug) {
    log.error("control peer refused: {}", "this build is not signed with a team");
    return false;
  }
  if (!peerPath) {
    log.error("control peer refused: {}", "no expected peer location");
    return false;
  }
  auto program = inspector.peerProgram(fd);
  if (program && !program->replacedOnDisk()) {
    auto peerFolder = resolved(program->folder());
    auto expectedFolder = resolved(*peerPath);
    // Both folders must resolve before they are compared. Otherwise two unresolvable paths would
    // be equal as empty optionals and let the peer in.
    if (peerFolder && expectedFolder && *peerFolder == *expectedFolder) return true;
  }
  log.error("control peer refused: not at the expected location");
  return false;
}

}  // namespace halvern::host_control
