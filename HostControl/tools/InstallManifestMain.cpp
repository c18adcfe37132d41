// Writes the signed install manifest of a build:
//
//   host_control_install_manifest <seed-file> <out-folder> <identifier>=<program>...
//
// The seed file holds the installer's 32-byte Ed25519 seed; a missing one is
// made (mode 0600) for a development build. Writes install-manifest.json,
// install-manifest.sig (64 raw bytes) and install-manifest.pub (32 raw bytes)
// into the out folder.

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "HostControl/InstallManifest.hpp"

using namespace halvern;
using namespace halvern::host_control;

namespace {

// O_NOFOLLOW makes the open fail when the path itself is a symbolic link. The mode counts only
// when the file is created; an existing file is emptied and keeps its own. A short write is
// reported as failure and leaves what was written so far.
bool writeFile(const std::string& path, const void* data, size_t size, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <seed-file> <out-folder> <identifier>=<program>...\n", argv[0]);
    return 2;
  }
  const std::string seedPath = argv[1], out = argv[2];
  std::ifstream seedIn(seedPath, std::ios::binary);
  std::string seed{std::istreambuf_iterator<char>(seedIn), {}};
  // A missing file and an empty one both read as an empty string, so both lead to a new seed.
  if (seed.empty()) {
    seed.resize(32);
    // The seed is stored only after RAND_bytes has returned 1, its sign of success.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), 32) != 1 ||
        !writeFile(seedPath, seed.data(), seed.size(), 0600)) {
      std::fprintf(stderr, "cannot make a seed at %s\n", seedPath.c_str());
      return 1;
    }
    std::fprintf(stderr, "made a development signing seed at %s\n", seedPath.c_str());
  }
  std::map<std::string, ProgramDigest> programs;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // The first equals sign splits the argument, so a path may contain more of them: a=b=c gives
    // identifier a and path b=c.
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", arg.substr(eq + 1).c_str());
      return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The map sorts by identifier, so the order of the arguments does not matter; a repeated
    // identifier keeps the last digest.
    programs[arg.substr(0, eq)] = sha256Of(base::asBytes(bytes));
  }
  const std::string body = InstallManifest::bodyFor(programs);
  auto signature = InstallManifest::sign(body, base::asBytes(seed));
  auto publicKey = InstallManifest::publicKeyOf(base::asBytes(seed));
  // Checked before the first write, so a failed signature leaves earlier output files untouched.
  if (!signature || !publicKey) return 1;
  if (!writeFile(out + "/install-manifest.json", body.data(), body.size(), 0644) ||
      !writeFile(out + "/install-manifest.sig", signature->data(), signature->size(), 0644) ||
      !writeFile(out + "/install-manifest.pub", publicKey->data(), publicKey->size(), 0644)) {
    return 1;
  }
  return 0;
}
