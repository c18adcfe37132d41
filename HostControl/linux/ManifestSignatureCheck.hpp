#pragma once

#include <optional>

#include "HostControl/BundleMove.hpp"
#include "base/Bytes.hpp"

namespace halvern::host_control {

// Checks a tree before it is installed: its manifest must verify with the
// running installation's own manifest key, and the application's and the
// agent's programs must hash to the manifest's digests. Programs are read
// without following a symbolic link.
class ManifestSignatureCheck final : public BundleSignatureCheck {
 public:
  // Status codes in the refusal text.
  enum Status { noManifest = 1, badSignature = 2, digestMismatch = 3, noProgram = 4 };

  // `ownKey`: the public key the running copy's manifest verified with; none
  // for a build without a manifest.
  explicit ManifestSignatureCheck(std::optional<base::Bytes> ownKey) : ownKey_(std::move(ownKey)) {}

  // "this build is not signed with a team", or "<identifier> failed its
  // signature check (<status>)".
  [[nodiscard]] FileResult verify(const std::string& tree) const override;

 private:
  std::optional<base::Bytes> ownKey_;
};

}  // namespace halvern::host_control
