#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "HostControl/InstallManifest.hpp"

namespace halvern::host_control {

// The program running at the other end of a connected socket.
struct PeerProgram {
  pid_t pid = 0;
  std::string path;      // as the kernel reports it; ends " (deleted)" for a program replaced or removed on disk
  ProgramDigest digest{};  // SHA-256 of the program the process runs
  [[nodiscard]] bool replacedOnDisk() const;
  // The folder that holds the program (its "bundle" on this platform).
  [[nodiscard]] std::string folder() const;
};

// What the kernel tells about socket peers and about this process. The
// system implementation is linux/ProcessPeerInspector; tests may give fixed
// answers. Calls may block briefly (a program is read to hash it) and may
// come from any thread.
class PeerInspector {
 public:
  virtual ~PeerInspector() = default;
  [[nodiscard]] virtual uid_t ownUser() const = 0;
  [[nodiscard]] virtual std::optional<uid_t> peerUser(int fd) const = 0;
  [[nodiscard]] virtual std::optional<pid_t> peerPid(int fd) const = 0;
  // Reads the peer's program while keeping its process pinned, so that a
  // process id reused in between cannot be mistaken for the peer.
  [[nodiscard]] virtual std::optional<PeerProgram> peerProgram(int fd) const = 0;
  // The program path of a process, for explaining a refusal: none when the
  // program file is gone; a program replaced on disk by another file gives
  // its path without the " (deleted)" mark.
  [[nodiscard]] virtual std::optional<std::string> runningPath(pid_t pid) const = 0;
  // The verified install manifest of this installation; null in a build
  // that has none (a development build).
  [[nodiscard]] virtual const InstallManifest* ownManifest() const = 0;
  // This process's own program.
  [[nodiscard]] virtual std::optional<PeerProgram> ownProgram() const = 0;
};

}  // namespace halvern::host_control
