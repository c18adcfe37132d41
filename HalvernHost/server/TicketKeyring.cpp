/*
 * Keeps a chain of pinned public keys in keys_, oldest first, in which each key after the first
 * carries a signature by the one before it. A ring starts from a single key taken without proof,
 * through the constructor or trusting; update then extends it only along signatures, and key picks
 * the one to verify a ticket with. The order of keys_ is what these methods share: the back is the
 * newest key and the only one that may sign a successor. toJson and fromJson store and reload the
 * ring, and chainIsIntact proves the links again. The caller supplies the time, in microseconds
 * since 1970.
 */
#include "HalvernHost/server/TicketKeyring.hpp"

#include <cmath>

#include "HalvernHost/server/detail/TimeMath.hpp"
#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/Labels.hpp"
#include "trust-crypto/TicketKeyID.hpp"

namespace halvern::halvern_host::server {

using base::Json;
using base::JsonError;
using base::JsonObject;
using base::JsonResult;
using trust_crypto::Base64URL;
using trust_crypto::Ed25519PublicKey;

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of the stored times.
constexpr int64_t kEpoch2001Micros = 978'307'200'000'000;

TicketKeyring::Pinned pinned(std::string kid, Bytes publicKey, std::optional<Bytes> signature) {
  TicketKeyring::Pinned p{std::move(kid), std::move(publicKey), std::nullopt, std::move(signature), std::nullopt};
  p.cachedKey = Ed25519PublicKey::fromRaw(p.publicKey);
  return p;
}

// The usable bytes of a published key: canonical base64url of 32 bytes
// whose kid is the entry's and which form a valid Ed25519 key.
std::optional<Bytes> usableKey(const PublishedTicketKey& entry) {
  auto bytes = Base64URL::decode(entry.publicKey);
  if (!bytes || bytes->size() != Ed25519PublicKey::size) return std::nullopt;
  // The kid is recomputed from the bytes, so an entry cannot present its key under another key's
  // kid.
  if (TicketKeyring::kid(*bytes) != entry.kid) return std::nullopt;
  if (!Ed25519PublicKey::isValid(*bytes)) return std::nullopt;
  return bytes;
}

// For example, 1.5 gives 978'307'201'500'000. The range is tested before the cast because
// converting a double that does not fit into int64_t is undefined behaviour.
std::optional<int64_t> microsFrom2001Seconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  const double micros = std::round(seconds * 1e6) + static_cast<double>(kEpoch2001Micros);
  // 2^63 is exact as a double; the range is [-2^63, 2^63).
  if (!(micros >= -9223372036854775808.0 && micros < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(micros);
}

}  // namespace

std::optional<Ed25519PublicKey> TicketKeyring::Pinned::verifyingKey() const {
  // The cached key counts only while it matches publicKey; if the bytes were changed after
  // pinning, the key is built again from them.
  if (cachedKey && cachedKey->raw() == publicKey) return cachedKey;
  return Ed25519PublicKey::fromRaw(publicKey);
}

TicketKeyring::TicketKeyring(const Ed25519PublicKey& publicKey) {
  keys_.push_back(pinned(kid(publicKey.raw()), publicKey.raw(), std::nullopt));
}

// Only the first key is considered: if it is unusable, the later ones are not tried. Nothing
// vouches for it, so this suits a first contact, while update is the way to move an existing ring.
std::optional<TicketKeyring> TicketKeyring::trusting(const TicketKeyList& list) {
  if (list.keys.empty()) return std::nullopt;
  const PublishedTicketKey& first = list.keys.front();
  auto bytes = usableKey(first);
  if (!bytes) return std::nullopt;
  TicketKeyring ring;
  ring.keys_.push_back(pinned(first.kid, std::move(*bytes), std::nullopt));
  return ring;
}

TicketKeyring::UpdateResult TicketKeyring::update(const TicketKeyList& list, int64_t nowMicros) {
  const size_t before = keys_.size();
  // A key whose retirement equals now is dropped, in line with the strict comparison in key.
  // Removing the oldest key leaves its successor first in the chain, where its signature is no
  // longer checked.
  std::erase_if(keys_, [&](const Pinned& p) { return p.retiresAt && *p.retiresAt <= nowMicros; });
  bool changed = keys_.size() != before;

  // Each pass follows one link. With A pinned and a list holding B signed by A and C signed by B,
  // the passes add B, then C, and the third finds nothing and stops. The order of the list does
  // not matter, and the loop ends because every pass uses up a kid that was unknown.
  while (!keys_.empty()) {
    const Pinned& newest = keys_.back();
    const auto signer = newest.verifyingKey();
    if (!signer) break;
    const PublishedTicketKey* candidate = nullptr;
    Bytes candidateKey, candidateSignature;
    int candidates = 0;
    for (const PublishedTicketKey& entry : list.keys) {
      if (!entry.signedBy || *entry.signedBy != newest.kid || !isUnknown(entry.kid) || !entry.signature) continue;
      auto bytes = usableKey(entry);
      if (!bytes) continue;
      auto signature = Base64URL::decode(*entry.signature);
      if (!signature || !signer->verify(rotationMessage(entry.kid, entry.publicKey), *signature)) continue;
      // The search goes on after the first match, since only a full pass shows whether there is a
      // second. The same entry listed twice counts as two.
      if (++candidates == 1) {
        candidate = &entry;
        candidateKey = std::move(*bytes);
        candidateSignature = std::move(*signature);
      }
    }
    // Two keys both signed by the newest one: neither is followed.
    if (candidates != 1) break;
    // The old key stays usable for the overlap, so tickets it has signed still find it. This comes
    // before the push_back, after which back() is the new key and the reference `newest` may
    // dangle.
    keys_.back().retiresAt = detail::saturatingAdd(nowMicros, overlapMicros);
    keys_.push_back(pinned(candidate->kid, std::move(candidateKey), std::move(candidateSignature)));
    changed = true;
  }

  // Dropping a retired key also counts as extended, even if no new key was added.
  const auto judged = changed ? UpdateResult::extended : UpdateResult::unchanged;
  // An empty list makes no claim about the current key, so there is nothing to refuse.
  if (list.keys.empty()) return judged;
  if (keys_.empty()) return UpdateResult::refused;
  const PublishedTicketKey& current = list.keys.front();
  const auto bytes = usableKey(current);
  // The server's current key must be pinned with both the same kid and the same bytes. If it is
  // not, the answer is refused even when links were followed above, and those changes to keys_
  // remain.
  for (const Pinned& p : keys_) {
    if (p.kid == current.kid && bytes && *bytes == p.publicKey) return judged;
  }
  return UpdateResult::refused;
}

std::optional<Ed25519PublicKey> TicketKeyring::key(const std::optional<std::string>& kid, int64_t nowMicros) const {
  if (keys_.empty()) return std::nullopt;
  // Without a kid the newest key is taken and its retirement is not looked at; with a kid the key
  // must match and retire later than now.
  if (!kid) return keys_.back().verifyingKey();
  for (const Pinned& p : keys_) {
    if (p.kid == *kid && (!p.retiresAt || *p.retiresAt > nowMicros)) return p.verifyingKey();
  }
  return std::nullopt;
}

std::optional<std::string> TicketKeyring::newestKid() const {
  if (keys_.empty()) return std::nullopt;
  return keys_.back().kid;
}

bool TicketKeyring::isUnknown(std::string_view kid) const {
  for (const Pinned& p : keys_) {
    if (p.kid == kid) return false;
  }
  return true;
}

// Checks stored data without regard to time: first that every kid belongs to its bytes, then every
// link. The first key has no predecessor to check against, so a ring of one key passes on its kid
// alone. An empty ring fails.
bool TicketKeyring::chainIsIntact() const {
  if (keys_.empty()) return false;
  for (const Pinned& p : keys_) {
    if (p.publicKey.size() != Ed25519PublicKey::size || kid(p.publicKey) != p.kid) return false;
  }
  for (size_t i = 1; i < keys_.size(); ++i) {
    const Pinned& older = keys_[i - 1];
    const Pinned& newer = keys_[i];
    if (!newer.signature) return false;
    const auto signer = older.verifyingKey();
    // The stored bytes are encoded again because the signature covers the base64url text, not the
    // raw key. The result has to equal the text that update verified as published.
    if (!signer || !signer->verify(rotationMessage(newer.kid, Base64URL::encode(newer.publicKey)), *newer.signature)) {
      return false;
    }
  }
  return true;
}

// One line per key, with kid, key, retirement and signature separated by spaces, "-" for an absent
// value and no newline at the end. Retirement is cut to whole seconds: 1'700'000'000'900'000 is
// written as 1700000000. Any change to this layout gives the same ring different bytes.
Bytes TicketKeyring::sealedBytes() const {
  std::string text;
  for (const Pinned& p : keys_) {
    if (!text.empty()) text += '\n';
    text += p.kid;
    text += ' ';
    text += Base64URL::encode(p.publicKey);
    text += ' ';
    text += p.retiresAt ? std::to_string(detail::floorSeconds(*p.retiresAt)) : "-";
    text += ' ';
    text += p.signature ? Base64URL::encode(*p.signature) : "-";
  }
  return Bytes(text.begin(), text.end());
}

// The label, the order and the newlines are part of what is signed, so changing any of them makes
// existing rotation signatures fail. publicKey is the base64url text.
Bytes TicketKeyring::rotationMessage(std::string_view kid, std::string_view publicKey) {
  std::string text(trust_crypto::labels::ticketKey);
  text += '\n';
  text += kid;
  text += '\n';
  text += publicKey;
  return Bytes(text.begin(), text.end());
}

std::string TicketKeyring::kid(ByteView publicKey) { return trust_crypto::TicketKeyID::of(publicKey); }

Json TicketKeyring::toJson() const {
  Json keys = Json::array();
  for (const Pinned& p : keys_) {
    Json entry = Json::object();
    entry["kid"] = p.kid;
    entry["publicKey"] = base::base64Encode(p.publicKey);
    // The inverse of microsFrom2001Seconds: 978'307'201'500'000 is written as 1.5. Keys and
    // signatures are stored through base64Encode here, not in the base64url of the published list.
    if (p.retiresAt) entry["retiresAt"] = static_cast<double>(*p.retiresAt - kEpoch2001Micros) / 1e6;
    if (p.signature) entry["signature"] = base::base64Encode(*p.signature);
    keys.push_back(std::move(entry));
  }
  return Json{{"keys", std::move(keys)}};
}

// Checks types only. Whether kids fit their keys and signatures hold is left to chainIsIntact, and
// an empty array gives an empty ring, for which key finds nothing.
JsonResult<TicketKeyring> TicketKeyring::fromJson(const Json& json) {
  auto object = JsonObject::of(json);
  if (!object) return std::unexpected(object.error());
  auto keys = object->member("keys");
  if (!keys) return std::unexpected(keys.error());
  if (!(*keys)->is_array()) return std::unexpected(JsonError::typeMismatch("keys", "array"));
  TicketKeyring ring;
  for (const Json& item : **keys) {
    auto entry = JsonObject::of(item, "keys");
    if (!entry) return std::unexpected(entry.error());
    auto kid = entry->required<std::string>("kid");
    if (!kid) return std::unexpected(kid.error());
    auto publicKey = entry->required<Bytes>("publicKey");
    if (!publicKey) return std::unexpected(publicKey.error());
    auto retiresAt = entry->optional<double>("retiresAt");
    if (!retiresAt) return std::unexpected(retiresAt.error());
    auto signature = entry->optional<Bytes>("signature");
    if (!signature) return std::unexpected(signature.error());
    Pinned p = pinned(std::move(*kid), std::move(*publicKey), std::move(*signature));
    if (*retiresAt) {
      // A time that does not fit is an error, because an empty retiresAt would mean a key that
      // does not retire.
      p.retiresAt = microsFrom2001Seconds(**retiresAt);
      if (!p.retiresAt) return std::unexpected(JsonError::outOfRange("retiresAt"));
    }
    ring.keys_.push_back(std::move(p));
  }
  return ring;
}

}  // namespace halvern::halvern_host::server
