#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"

namespace halvern::host_control {

using ProgramDigest = std::array<uint8_t, 32>;  // SHA-256 of a program file

// The list of installed programs and the SHA-256 of each, signed with the
// installer's Ed25519 key; it stands in for code signatures. The body is
// JSON, {"programs":{"<identifier>":"<64 hex digits>"}}, and the signature
// covers its exact bytes. Only a manifest whose signature verifies against
// the trusted public key is ever parsed.
class InstallManifest {
 public:
  enum class Error { badSignature, malformed };

  [[nodiscard]] static std::expected<InstallManifest, Error> verify(base::ByteView body, base::ByteView signature,
                                                                    base::ByteView trustedPublicKey);
  // The body for these programs (what the build signs).
  [[nodiscard]] static std::string bodyFor(const std::map<std::string, ProgramDigest>& programs);
  // Signs a body with a 32-byte Ed25519 seed; for the build and for tests.
  [[nodiscard]] static std::optional<base::Bytes> sign(std::string_view body, base::ByteView seed);
  // The public key of a seed.
  [[nodiscard]] static std::optional<base::Bytes> publicKeyOf(base::ByteView seed);

  [[nodiscard]] std::optional<ProgramDigest> digestFor(std::string_view identifier) const;
  // The identifier whose digest is `digest`, if any.
  [[nodiscard]] std::optional<std::string> identifierOf(const ProgramDigest& digest) const;

  [[nodiscard]] const std::map<std::string, ProgramDigest>& programs() const { return programs_; }

 private:
  std::map<std::string, ProgramDigest> programs_;
};

// SHA-256 of bytes.
[[nodiscard]] ProgramDigest sha256Of(base::ByteView bytes);

}  // namespace halvern::host_control
