/*
 * Turns the raw bytes of one frame into exactly one alternative of the body variant. The checks
 * run from general to specific: size and nesting, then the parse, then the type text, then a chain
 * of comparisons in which each branch fetches its own keys. A failed check yields Ignored instead
 * of an error, so the caller has a single result to dispatch on. Keys that a branch does not read
 * are passed over without complaint.
 */
#include "HalvernHost/server/ServerMessage.hpp"

#include <algorithm>

namespace halvern::halvern_host::server {

namespace {

using base::Json;

std::optional<std::string> text(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isLowerHex16(const std::string& s) {
  return s.size() == 16 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

ServerMessage ServerMessage::read(base::ByteView bytes) {
  if (bytes.size() > maxBytes || base::jsonNestingDepth(bytes, maxDepth) > maxDepth) return {Ignored{}};
  auto parsed = base::parseJson(bytes);
  if (!parsed || !parsed->is_object()) return {Ignored{}};
  const Json& m = *parsed;
  const auto type = text(m, "type");
  if (!type) return {Ignored{}};
  // Built before the branches so that every later refusal reports the same type. A type of 64
  // bytes is kept as it is; one of 65 becomes "(long)", which bounds what reaches the log.
  const Ignored ignored{type->size() <= 64 ? type : std::optional<std::string>("(long)")};

  if (*type == "wake") {
    auto mac = text(m, "mac"), broadcast = text(m, "broadcast");
    if (!mac || !broadcast) return {ignored};
    return {Wake{std::move(*mac), std::move(*broadcast)}};
  }
  if (*type == "loadRequest") return {LoadRequest{}};
  if (*type == "lock") return {LockRequest{}};
  if (*type == "restart") return {RestartRequest{}};
  if (*type == "accessCode" || *type == "blockList" || *type == "accessRequest" || *type == "accessCancel" ||
      *type == "error") {
    return {Access{m}};
  }
  if (*type == "trustRemove") {
    auto id = text(m, "id"), device = text(m, "device");
    if (!id || id->empty() || id->size() > 64 || !device || !isLowerHex16(*device)) return {ignored};
    return {TrustRemove{std::move(*id), std::move(*device)}};
  }
  if (*type == "trustStatement") {
    auto id = text(m, "id"), statement = text(m, "statement");
    if (!id || id->empty() || id->size() > 64 || !statement || statement->size() > 2048) return {ignored};
    return {TrustStatement{std::move(*id), std::move(*statement)}};
  }
  if (*type == "revoke") {
    auto revocation = Revocation::fromMessage(m);
    if (!revocation) return {ignored};
    return {Revoke{std::move(*revocation)}};
  }
  if (*type == "offer") {
    auto sid = text(m, "sid"), sdp = text(m, "sdp");
    if (!sid || !sdp) return {ignored};
    // A missing ticket and one that is not text both become nullopt here; the offer is still
    // delivered.
    Offer offer{std::move(*sid), std::move(*sdp), text(m, "ticket"), false, false};
    // The mere presence of the key marks a preview. With "preview": false or null both flags end
    // up true, so the offer still carries its sid to whoever must refuse it.
    if (const auto p = m.find("preview"); p != m.end()) {
      offer.preview = true;
      offer.malformedPreview = !(p->is_boolean() && p->get<bool>());
    }
    return {std::move(offer)};
  }
  return {ignored};
}

}  // namespace halvern::halvern_host::server
