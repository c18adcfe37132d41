/*
 * Decides whether a tree may be installed by following one chain: the key the running copy holds
 * vouches for the manifest, and the manifest's digests vouch for the two programs. The files are
 * read whole into memory through one helper, and the first link of the chain that fails ends the
 * check, so a tree with several faults is refused for the earliest one.
 */
#include "HostControl/linux/ManifestSignatureCheck.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "HostControl/HostBundleLayout.hpp"
#include "HostControl/InstallManifest.hpp"
#include "HostControl/InstallTree.hpp"

namespace halvern::host_control {

namespace {
constexpr size_t kMaxRead = 512u << 20;

std::optional<base::Bytes> readNoFollow(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  base::Bytes out;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // The size is tested before the end-of-file break, so a last chunk that takes the buffer past
    // 512 MiB is refused too; a file of exactly 536870912 bytes still passes.
    if (n < 0 || out.size() > kMaxRead) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

FileResult refuse(std::string_view identifier, int status) {
  return std::unexpected(fmt::format("{} failed its signature check ({})", identifier, status));
}
}  // namespace

FileResult ManifestSignatureCheck::verify(const std::string& tree) const {
  if (!ownKey_ || ownKey_->empty()) return std::unexpected(std::string("this build is not signed with a team"));
  const std::string_view app = HostBundleLayout::appIdentifier;
  const auto body = readNoFollow(tree + "/" + std::string(InstallTree::manifestFile));
  const auto signature = readNoFollow(tree + "/" + std::string(InstallTree::signatureFile));
  if (!body || !signature) return refuse(app, noManifest);
  // The manifest must verify before digestFor is asked; until then its digests are only bytes from
  // the tree under test.
  const auto manifest = InstallManifest::verify(*body, *signature, *ownKey_);
  if (!manifest) return refuse(app, badSignature);
  // The application first; the agent is not examined when it fails.
  const std::pair<std::string_view, std::string_view> programs[] = {
      {app, InstallTree::appProgram}, {HostBundleLayout::agentIdentifier, InstallTree::agentProgram}};
  for (const auto& [identifier, relative] : programs) {
    const auto expected = manifest->digestFor(identifier);
    const auto bytes = readNoFollow(tree + "/" + std::string(relative));
    if (!expected || !bytes) return refuse(identifier, noProgram);
    if (sha256Of(*bytes) != *expected) return refuse(identifier, digestMismatch);
  }
  return {};
}

}  // namespace halvern::host_control
