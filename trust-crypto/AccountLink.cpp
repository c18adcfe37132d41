/*
 * Signs an account id with a device's chain key, carries the result as JSON and checks it again.
 * Signing and verifying build their input with the same helper, so the bytes agree. Parsing checks
 * only the JSON shape; bad hex or a bad key is found when verifying, which then returns false.
 */
#include "trust-crypto/AccountLink.hpp"

#include <nlohmann/json.hpp>

#include "trust-crypto/Hex.hpp"
#include "trust-crypto/P256.hpp"
#include "trust-crypto/detail/Signed.hpp"

namespace halvern::trust_crypto {

using base::Bytes;

namespace {

// The id comes last and needs no length: "abc" gives 24 + 3 = 27 bytes.
Bytes message(std::string_view accountID) {
  Bytes out = AccountLink::domain();
  out.insert(out.end(), accountID.begin(), accountID.end());
  return out;
}

}  // namespace

const Bytes& AccountLink::domain() {
  // Built once, on first use; callers share it by reference.
  static const Bytes d = detail::labelledMessage(labels::accountLink, {});
  return d;
}

std::string AccountLink::Statement::json() const {
  // Hex never holds "/" or anything JSON would escape, so dumping is exact.
  nlohmann::ordered_json object;
  object["genesisHash"] = genesisHash;
  object["signerKey"] = signerKey;
  object["signature"] = signature;
  // With the replace handler, a field that is not valid UTF-8 gets replacement characters instead
  // of making dump throw.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TrustResult<AccountLink::Statement> AccountLink::Statement::fromJson(std::string_view text) {
  // The false turns exceptions off, so bad text comes back as a discarded value.
  const auto object = nlohmann::json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::unexpected(TrustFormatError::invalidField("json"));
  Statement statement;
  // The order is fixed, so with several bad members the error names the first in this list.
  for (auto [key, field] : {std::pair{"genesisHash", &statement.genesisHash},
                            std::pair{"signerKey", &statement.signerKey},
                            std::pair{"signature", &statement.signature}}) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::unexpected(TrustFormatError::invalidField(key));
    *field = it->get<std::string>();
  }
  return statement;
}

std::expected<AccountLink::Statement, SignerError> AccountLink::sign(std::string_view accountID,
                                                                     base::ByteView genesisHash,
                                                                     const ChainSigner& signer) {
  auto signature = signer.sign(message(accountID));
  if (!signature) return std::unexpected(signature.error());
  return Statement{Hex::encode(genesisHash), Hex::encode(signer.publicKeyX963()), Hex::encode(*signature)};
}

bool AccountLink::verify(const Statement& statement, std::string_view accountID) {
  auto keyBytes = Hex::decode(statement.signerKey);
  auto signature = Hex::decode(statement.signature);
  if (!keyBytes || !signature) return false;
  auto key = P256PublicKey::fromX963(*keyBytes);
  // High-S signatures are not refused here; verify takes either s.
  return key && signature->size() == P256PublicKey::signatureSize && key->verify(message(accountID), *signature);
}

}  // namespace halvern::trust_crypto
