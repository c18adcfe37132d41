/*
 * Turns a token into a Ticket or a single TicketFailure. The verify overloads only pack the
 * caller's peer evidence into a PeerProof; check does the work in a fixed order: split and decode,
 * scan for the kid, choose the key, check the signature, parse, then compare Mac, time, peer, and
 * grant or account. The first step that refuses decides the failure reported, so moving a step
 * changes what callers see. Before the signature holds, the kid is the only payload value acted
 * on.
 */
#include "HalvernHost/server/TicketVerifier.hpp"

#include <algorithm>
#include <cctype>

#include "HalvernHost/server/detail/FlatJsonScan.hpp"
#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/Hex.hpp"

namespace halvern::halvern_host::server {

using trust_crypto::Base64URL;
using trust_crypto::Ed25519PublicKey;

namespace {

// Wide enough for exp in µs at either end of int64 seconds.
__extension__ using Wide = __int128;

// Leaves room for members beyond the ticket's own fields, yet keeps the scan's duplicate test,
// which compares each key with all earlier ones, small.
constexpr size_t kMaxPayloadMembers = 2 * Ticket::fieldCount;

// The inner cast matters: std::tolower is undefined for negative values other than EOF, and a
// plain char from 0x80 up can be negative.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

// What the caller knows of the peer. kind tells which of the two views counts; both borrow the
// caller's memory, so a proof must not outlive the verify call that built it.
struct TicketVerifier::PeerProof {
  enum class Kind : uint8_t { none, peerKey, fingerprint } kind = Kind::none;
  ByteView peerKey;
  std::string_view fingerprint;
};

TicketVerifier::TicketVerifier(TicketKeyring keys_, std::string macID_, OwnerAccount owner_,
                               std::shared_ptr<const GrantRecord> grants_)
    : keys(std::move(keys_)), macID(std::move(macID_)), owner(std::move(owner_)), grants(std::move(grants_)) {}

TicketVerifier::TicketVerifier(const Ed25519PublicKey& publicKey, std::string macID_, OwnerAccount owner_,
                               std::shared_ptr<const GrantRecord> grants_)
    : TicketVerifier(TicketKeyring(publicKey), std::move(macID_), std::move(owner_), std::move(grants_)) {}

std::expected<TicketVerifier, TicketFailure> TicketVerifier::fromPublicKeyBase64URL(
    std::string_view publicKey, std::string macID_, OwnerAccount owner_, std::shared_ptr<const GrantRecord> grants_) {
  auto bytes = Base64URL::decode(publicKey);
  if (!bytes) return std::unexpected(TicketFailure::malformed);
  auto key = Ed25519PublicKey::fromRaw(*bytes);
  if (!key) return std::unexpected(TicketFailure::malformed);
  return TicketVerifier(*key, std::move(macID_), std::move(owner_), std::move(grants_));
}

std::expected<Ticket, TicketFailure> TicketVerifier::verify(std::string_view token, ByteView peerKey,
                                                            int64_t nowMicros) const {
  return check(token, {PeerProof::Kind::peerKey, peerKey, {}}, nowMicros);
}

std::expected<Ticket, TicketFailure> TicketVerifier::verify(std::string_view token, std::string_view fingerprint,
                                                            int64_t nowMicros) const {
  return check(token, {PeerProof::Kind::fingerprint, {}, fingerprint}, nowMicros);
}

std::expected<Ticket, TicketFailure> TicketVerifier::verify(std::string_view token, int64_t nowMicros) const {
  return check(token, {}, nowMicros);
}

std::expected<Ticket, TicketFailure> TicketVerifier::check(std::string_view token, const PeerProof& proof,
                                                           int64_t nowMicros) const {
  const auto fail = [](TicketFailure f) { return std::unexpected(f); };

  // Shape and size before anything is decoded.
  if (token.size() > maxTokenLength) return fail(TicketFailure::malformed);
  // Exactly one dot is accepted, so a three-part token such as a JWT is malformed.
  const size_t dot = token.find('.');
  if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos) {
    return fail(TicketFailure::malformed);
  }
  const auto payload = Base64URL::decode(token.substr(0, dot));
  if (!payload) return fail(TicketFailure::malformed);
  const auto signature = Base64URL::decode(token.substr(dot + 1));
  if (!signature) return fail(TicketFailure::malformed);

  // The kid alone, from a bounded scan of the unauthenticated payload.
  const auto members = detail::scanFlatJsonObject(*payload, kMaxPayloadMembers);
  if (!members) return fail(TicketFailure::malformed);
  std::optional<std::string> kid;
  // A null kid counts as absent, which makes the keyring use its newest key; any other non-string
  // is malformed. The scan refused repeated keys, so at most one member matches.
  for (const auto& m : *members) {
    if (m.key != "kid") continue;
    if (m.kind == detail::FlatJsonMember::Kind::string) {
      kid = m.text;
    } else if (m.kind != detail::FlatJsonMember::Kind::null) {
      return fail(TicketFailure::malformed);
    }
  }

  const auto key = keys.key(kid, nowMicros);
  if (!key) return fail(TicketFailure::unknownKey);
  // This comes before the signature check, so a key that is not admitted is reported as
  // uncertified even if the signature is bad too.
  if (!roots.isEmpty() && !certified.admits(key->raw(), nowMicros)) return fail(TicketFailure::uncertified);
  if (!key->verify(*payload, *signature)) return fail(TicketFailure::badSignature);

  // Authenticated from here on.
  auto json = base::parseJson(*payload);
  if (!json) return fail(TicketFailure::malformed);
  auto decoded = Ticket::fromJson(*json);
  // The reader must agree with the scan on the kid that chose the key.
  if (!decoded || decoded->kid != kid) return fail(TicketFailure::malformed);
  const Ticket& ticket = *decoded;

  if (ticket.mac != macID) return fail(TicketFailure::wrongMac);

  // exp is in seconds and now in µs. With the default limits, exp 1,000 passes from 880,000,000 µs
  // (120 s ahead) to 1,030,000,000 µs (30 s past), both ends included.
  const Wide n = nowMicros;
  const Wide e = static_cast<Wide>(ticket.exp) * 1'000'000;
  if (n > e + skew) return fail(TicketFailure::expired);
  if (e - n > maxAhead) return fail(TicketFailure::tooFarAhead);

  switch (proof.kind) {
    case PeerProof::Kind::peerKey: {
      // A ticket that names no client key is refused, not let through unchecked. Only the ticket's
      // text is lower-cased, so the comparison relies on Hex::encode writing lower-case digits.
      if (!ticket.clientKey) return fail(TicketFailure::wrongPeer);
      std::string given = *ticket.clientKey;
      std::ranges::transform(given, given.begin(), lower);
      if (given != trust_crypto::Hex::encode(proof.peerKey)) return fail(TicketFailure::wrongPeer);
      break;
    }
    case PeerProof::Kind::fingerprint:
      if (!ticket.fingerprint || !sameFingerprint(*ticket.fingerprint, proof.fingerprint)) {
        return fail(TicketFailure::wrongPeer);
      }
      break;
    case PeerProof::Kind::none: break;
  }

  // With role, permission and grant all present, the grant record decides and the owner is not
  // asked; with even one absent, the account must be the owner's.
  if (ticket.role && ticket.permission && ticket.grant) {
    if (!grants || !grants->admits(*ticket.grant, ticket.account, ticket.sid, *ticket.permission, ticket.kind(),
                                   nowMicros)) {
      return fail(TicketFailure::notApproved);
    }
  } else if (!owner.accepts(ticket.account)) {
    return fail(TicketFailure::wrongAccount);
  }
  return std::move(*decoded);
}

bool TicketVerifier::isSHA256(std::string_view fingerprint) {
  std::string text(fingerprint);
  std::ranges::transform(text, text.begin(), lower);
  constexpr std::string_view prefix = "sha-256 ";
  if (!text.starts_with(prefix)) return false;
  const std::string_view rest = std::string_view(text).substr(prefix.size());
  // 32 pairs and 31 colons, with no empty piece anywhere.
  if (rest.size() != 32 * 3 - 1) return false;
  // With the length fixed at 95, colons must stand at 2, 5, and so on to 92, and the last pair
  // fills 93 and 94.
  for (size_t i = 0; i < rest.size(); ++i) {
    const bool colonPlace = i % 3 == 2;
    if (colonPlace ? rest[i] != ':' : !std::isxdigit(static_cast<unsigned char>(rest[i]))) return false;
  }
  return true;
}

// The form is checked first because normalizing drops the separators: "ab:c" and "a:bc" would
// otherwise compare equal.
bool TicketVerifier::sameFingerprint(std::string_view a, std::string_view b) {
  return isSHA256(a) && isSHA256(b) && normalizeFingerprint(a) == normalizeFingerprint(b);
}

// The hyphen stays: "SHA-256 AB:CD" becomes "sha-256abcd".
std::string TicketVerifier::normalizeFingerprint(std::string_view fingerprint) {
  std::string out;
  out.reserve(fingerprint.size());
  for (char c : fingerprint) {
    if (c != ':' && c != ' ') out += lower(c);
  }
  return out;
}

}  // namespace halvern::halvern_host::server
