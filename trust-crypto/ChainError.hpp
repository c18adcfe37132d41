#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace halvern::trust_crypto {

// Why a device-chain record could not be read or may not extend a chain.
// Equality compares the case and its payload.
struct ChainError {
  enum class Kind {
    malformed,             // text
    wrongSequence,         // expected, got
    badSignature,
    wrongPrevHash,
    genesisMismatch,
    notGenesis,
    unauthorizedSigner,
    unknownDevice,
    deviceAlreadyPresent,
    deviceWasRemoved,
    lastSigner,
    invalidKey,
    invalidGrant,
    endpointKeyInUse,
  };

  Kind kind = Kind::malformed;
  std::string text;
  uint64_t expected = 0;
  uint64_t got = 0;

  [[nodiscard]] static ChainError malformed(std::string t) { return {Kind::malformed, std::move(t), 0, 0}; }
  [[nodiscard]] static ChainError wrongSequence(uint64_t e, uint64_t g) { return {Kind::wrongSequence, {}, e, g}; }
  [[nodiscard]] static ChainError of(Kind k) { return {k, {}, 0, 0}; }

  bool operator==(const ChainError&) const = default;

  [[nodiscard]] std::string describe() const;
};

template <typename T>
using ChainResult = std::expected<T, ChainError>;

}  // namespace halvern::trust_crypto
