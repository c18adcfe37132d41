#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "trust-crypto/ChainSigner.hpp"
#include "trust-crypto/Labels.hpp"
#include "trust-crypto/TrustFormatError.hpp"

namespace halvern::trust_crypto {

// A device's signed statement that its chain belongs to an account. The
// signature covers the 24-byte label (label and 0x00) followed by the
// account id's UTF-8 bytes; the genesis hash and the key travel beside it.
struct AccountLink {
  struct Statement {
    std::string genesisHash;  // lower-case hex
    std::string signerKey;    // X9.63 P-256 key, lower-case hex
    std::string signature;    // raw low-S signature, lower-case hex

    // {"genesisHash":…,"signerKey":…,"signature":…}, in that order.
    [[nodiscard]] std::string json() const;
    // All three members must be present and strings; others are ignored.
    // invalidField("json") for text that is not a JSON object, or the
    // name of the member that is missing or not a string.
    [[nodiscard]] static TrustResult<Statement> fromJson(std::string_view text);

    bool operator==(const Statement&) const = default;
  };

  // The label and its 0x00 byte.
  [[nodiscard]] static const base::Bytes& domain();

  // Only the signer's error can occur; the genesis hash is written as given.
  [[nodiscard]] static std::expected<Statement, SignerError> sign(std::string_view accountID,
                                                                  base::ByteView genesisHash,
                                                                  const ChainSigner& signer);
  // Whether signerKey signed this account id. Reads neither the genesis
  // hash nor any chain: tying the key to a chain is the caller's work.
  [[nodiscard]] static bool verify(const Statement& statement, std::string_view accountID);
};

}  // namespace halvern::trust_crypto
