#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "trust-crypto/SignerError.hpp"

namespace halvern::trust_crypto {

// The error of the trust formats (trust lists, trust statements, canonical
// device bytes, pairing transcripts, ticket-key issuing, device proofs).
// Equality compares the case and its payload.
struct TrustFormatError {
  enum class Kind {
    unsupportedVersion,    // byte: the version byte read
    unsupportedOperation,  // byte: the operation byte read
    invalidField,          // field
    tooLarge,              // field
    truncated,
    trailingBytes,
    signer,                // field: the platform signer's failure, passed on
  };

  Kind kind = Kind::truncated;
  uint8_t byte = 0;
  std::string field;

  [[nodiscard]] static TrustFormatError unsupportedVersion(uint8_t b) { return {Kind::unsupportedVersion, b, {}}; }
  [[nodiscard]] static TrustFormatError unsupportedOperation(uint8_t b) {
    return {Kind::unsupportedOperation, b, {}};
  }
  [[nodiscard]] static TrustFormatError invalidField(std::string f) { return {Kind::invalidField, 0, std::move(f)}; }
  [[nodiscard]] static TrustFormatError tooLarge(std::string f) { return {Kind::tooLarge, 0, std::move(f)}; }
  [[nodiscard]] static TrustFormatError truncated() { return {Kind::truncated, 0, {}}; }
  [[nodiscard]] static TrustFormatError trailingBytes() { return {Kind::trailingBytes, 0, {}}; }
  [[nodiscard]] static TrustFormatError fromSigner(const SignerError& e) { return {Kind::signer, 0, e.text}; }

  bool operator==(const TrustFormatError&) const = default;

  // The case name and its payload, e.g. "invalidField(label)".
  [[nodiscard]] std::string describe() const;
};

template <typename T>
using TrustResult = std::expected<T, TrustFormatError>;

}  // namespace halvern::trust_crypto
