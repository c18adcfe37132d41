#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "HostControl/PeerInspector.hpp"
#include "base/Logger.hpp"

namespace halvern::host_control {

// Who may sit at the other end of a control connection.
//
// On this platform a program's signature is its entry in the signed install
// manifest: a peer passes an identifier check when it is of the same user,
// its program has not been replaced on disk since it started, and the
// SHA-256 of the program it runs equals the manifest's digest for
// `peerIdentifier`. A build without a verified manifest (a development build)
// refuses such checks, unless the debug switch is on, when the peer's
// program must lie in `peerPath` (symbolic links resolved).
struct PeerPolicy {
  bool requireSameUser = true;  // always true
  std::optional<std::string> peerIdentifier;  // none: no program check
  std::optional<std::string> peerPath;        // the folder the peer's program is expected in

  PeerPolicy(std::optional<std::string> identifier, std::optional<std::string> path)
      : peerIdentifier(std::move(identifier)), peerPath(std::move(path)) {}

  // The policy for the program with `peerIdentifier`, expected where the
  // bundle layout puts it relative to this program's own bundle folder.
  [[nodiscard]] static PeerPolicy production(std::string_view peerIdentifier, std::string_view ownBundle);
  // The policy for another copy of this very program: this program's
  // manifest identifier (the empty text when it has none) and folder.
  [[nodiscard]] static PeerPolicy sameProgram(const PeerInspector& inspector);

  // True when the peer on the connected socket passes. Never fails: every
  // failure to learn about the peer is a refusal.
  [[nodiscard]] bool admits(int fd, bool debug, const PeerInspector& inspector, const base::Logger& log) const;

  bool operator==(const PeerPolicy&) const = default;
};

}  // namespace halvern::host_control
