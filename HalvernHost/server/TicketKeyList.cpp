/*
 * Turns a server reply into typed keys and revocations, checking the raw bytes first, then the
 * top-level members, then each entry. Failures come in two degrees: a missing or mistyped member
 * rejects the whole reply, while a signature that does not decode costs only its revocation or
 * certificate. The helpers report JSON errors in detail, and parse folds them all into malformed.
 * No signature is verified here, so the resulting list is well formed but not yet proven.
 */
#include "HalvernHost/server/TicketKeyList.hpp"

#include "HalvernHost/server/detail/UniqueKeyJson.hpp"
#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/TicketKeyID.hpp"

namespace halvern::halvern_host::server {

using base::Json;
using base::JsonObject;
using base::JsonResult;
using trust_crypto::Base64URL;
using trust_crypto::TicketKeyCertificate;
using trust_crypto::TicketKeyRevocation;

namespace {

std::optional<Bytes> signature64(const std::string& text) {
  auto bytes = Base64URL::decode(text);
  if (!bytes || bytes->size() != 64) return std::nullopt;
  return bytes;
}

// A key entry, type-checked in full; its certificate kept only when the
// certificate's signature is 64 bytes of canonical base64url.
JsonResult<PublishedTicketKey> readKey(const Json& json) {
  auto entry = JsonObject::of(json, "keys");
  if (!entry) return std::unexpected(entry.error());
  PublishedTicketKey key;
  auto kid = entry->required<std::string>("kid");
  auto publicKey = entry->required<std::string>("publicKey");
  auto signedBy = entry->optional<std::string>("signedBy");
  auto signature = entry->optional<std::string>("signature");
  if (!kid) return std::unexpected(kid.error());
  if (!publicKey) return std::unexpected(publicKey.error());
  if (!signedBy) return std::unexpected(signedBy.error());
  if (!signature) return std::unexpected(signature.error());
  // The rotation signature stays as text and is decoded only when TicketKeyring::update considers
  // the key. A garbled one therefore does not spoil the reply.
  key = {std::move(*kid), std::move(*publicKey), std::move(*signedBy), std::move(*signature), std::nullopt};
  const auto certJson = json.find("cert");
  // Null counts as no certificate; a cert of any other type than an object is an error for the
  // whole reply.
  if (certJson == json.end() || certJson->is_null()) return key;
  auto cert = JsonObject::of(*certJson, "cert");
  if (!cert) return std::unexpected(cert.error());
  auto root = cert->required<std::string>("root");
  auto notBefore = cert->required<int64_t>("notBefore");
  auto notAfter = cert->required<int64_t>("notAfter");
  auto certSignature = cert->required<std::string>("signature");
  if (!root) return std::unexpected(root.error());
  if (!notBefore) return std::unexpected(notBefore.error());
  if (!notAfter) return std::unexpected(notAfter.error());
  if (!certSignature) return std::unexpected(certSignature.error());
  // The cert object is not asked for a key of its own: kid and public key are copied from the
  // enclosing entry, which binds the certificate to the key it is listed with. They are copied,
  // not moved, because the entry keeps its own.
  if (auto bytes = signature64(*certSignature)) {
    key.cert = TicketKeyCertificate{std::move(*root), key.kid, key.publicKey, *notBefore, *notAfter, std::move(*bytes)};
  }
  return key;
}

// A revocation entry, type-checked in full; none when its signature is not
// 64 bytes of canonical base64url.
JsonResult<std::optional<TicketKeyRevocation>> readRevocation(const Json& json) {
  auto entry = JsonObject::of(json, "revoked");
  if (!entry) return std::unexpected(entry.error());
  auto kid = entry->required<std::string>("kid");
  auto root = entry->required<std::string>("root");
  auto iat = entry->required<int64_t>("iat");
  auto signature = entry->required<std::string>("signature");
  if (!kid) return std::unexpected(kid.error());
  if (!root) return std::unexpected(root.error());
  if (!iat) return std::unexpected(iat.error());
  if (!signature) return std::unexpected(signature.error());
  auto bytes = signature64(*signature);
  // Success with nothing inside, which the caller tells apart from an error: it skips this entry
  // and goes on.
  if (!bytes) return std::optional<TicketKeyRevocation>{};
  return std::optional<TicketKeyRevocation>(
      TicketKeyRevocation{std::move(*root), std::move(*kid), *iat, std::move(*bytes)});
}

// An optional array member: empty when missing or null.
JsonResult<const Json*> optionalArray(const Json& object, std::string_view key) {
  // Three outcomes: an error for a wrong type, nullptr for a missing or null member, otherwise a
  // pointer into `object`. The pointer is borrowed, so the parsed document must outlive it.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_array()) return std::unexpected(base::JsonError::typeMismatch(key, "array"));
  return &*it;
}

}  // namespace

std::expected<TicketKeyList, TicketFailure> TicketKeyList::parse(base::ByteView reply) {
  const auto malformed = std::unexpected(TicketFailure::malformed);
  // Bounds first: the reply is not authenticated as a whole.
  if (reply.size() > maxReplyBytes || !base::isJsonObjectText(reply) ||
      base::jsonNestingDepth(reply, maxDepth) > maxDepth) {
    return malformed;
  }
  auto json = detail::parseJsonUniqueKeys(reply);
  if (!json) return malformed;
  auto object = JsonObject::of(*json);
  if (!object) return malformed;
  // Required even when "keys" is filled and this value goes unused: a reply with keys but no
  // publicKey is malformed.
  auto publicKey = object->required<std::string>("publicKey");
  auto keys = optionalArray(*json, "keys");
  auto revoked = optionalArray(*json, "revoked");
  if (!publicKey || !keys || !revoked) return malformed;

  TicketKeyList list;
  // Handled before the keys so that both returns below carry the revocations.
  if (*revoked) {
    // Every entry must be well typed; of the first 256, the usable ones count.
    for (size_t i = 0; i < (*revoked)->size(); ++i) {
      auto revocation = readRevocation((**revoked)[i]);
      if (!revocation) return malformed;
      // The limit goes by position, not by how many were kept. If 10 of the first 256 entries have
      // undecodable signatures, 246 are kept and entry 257 does not fill the gap.
      if (*revocation && i < maxRevocations) list.revoked.push_back(std::move(**revocation));
    }
  }

  if (*keys && !(*keys)->empty()) {
    for (const Json& item : **keys) {
      auto key = readKey(item);
      if (!key) return malformed;
      // Entries beyond the limit are still read, so a mistyped 65th key rejects the reply although
      // it would not have been kept.
      if (list.keys.size() < maxKeys) list.keys.push_back(std::move(*key));
    }
    return list;
  }

  // Only the decoding is checked here. A key of the wrong length still makes a list, and usableKey
  // in the keyring turns it down later.
  auto bytes = Base64URL::decode(*publicKey);
  if (!bytes) return malformed;
  list.keys.push_back({trust_crypto::TicketKeyID::of(*bytes), std::move(*publicKey), std::nullopt, std::nullopt,
                       std::nullopt});
  return list;
}

}  // namespace halvern::halvern_host::server
