#pragma once

#include <optional>

#include "HostControl/PeerInspector.hpp"

namespace halvern::host_control {

// The kernel's answers: SO_PEERCRED for the peer's user and process, a
// pidfd (from SO_PEERPIDFD where the kernel has it, else pidfd_open) that
// pins the process while /proc/PID/exe is read and hashed, and a check
// afterwards that the pinned process still lives, so the answers belong to
// the peer and not to a later process with the same id. `procRoot` lets
// tests point at another /proc.
class ProcessPeerInspector final : public PeerInspector {
 public:
  explicit ProcessPeerInspector(std::optional<InstallManifest> manifest, std::string procRoot = "/proc")
      : manifest_(std::move(manifest)), procRoot_(std::move(procRoot)) {}

  [[nodiscard]] uid_t ownUser() const override;
  [[nodiscard]] std::optional<uid_t> peerUser(int fd) const override;
  [[nodiscard]] std::optional<pid_t> peerPid(int fd) const override;
  [[nodiscard]] std::optional<PeerProgram> peerProgram(int fd) const override;
  [[nodiscard]] std::optional<std::string> runningPath(pid_t pid) const override;
  [[nodiscard]] const InstallManifest* ownManifest() const override { return manifest_ ? &*manifest_ : nullptr; }
  [[nodiscard]] std::optional<PeerProgram> ownProgram() const override;

  // The program of a process as /proc shows it, hashed; none on any failure.
  [[nodiscard]] std::optional<PeerProgram> programOf(pid_t pid) const;

 private:
  std::optional<InstallManifest> manifest_;
  std::string procRoot_;
};

}  // namespace halvern::host_control
