/*
 * Decodes a ticket payload in stages: decode scans the raw bytes and parses them, then fromJson
 * checks member names, types and finally the rules that tie members to each other. The first
 * broken rule ends the reading, and a Ticket is returned only when all of them hold. Later rules
 * lean on earlier ones, so their order matters. This settles form only: exp is not compared with a
 * clock and no signature is looked at.
 */
#include "HalvernHost/server/Ticket.hpp"

#include <array>
#include <string_view>

#include "HalvernHost/server/AccessGrantID.hpp"
#include "HalvernHost/server/detail/FlatJsonScan.hpp"
#include "trust-crypto/TicketKeyID.hpp"

namespace halvern::halvern_host::server {

using base::Json;
using base::JsonError;
using base::JsonObject;
using base::JsonResult;

namespace {

// The number of names must equal fieldCount. A shorter list would still compile, and its empty
// last entry would let a member named "" through the known-field check.
constexpr std::array<std::string_view, Ticket::fieldCount> kFields = {
    "account", "mac", "exp", "fingerprint", "clientKey", "role", "permission",
    "grant", "kid", "sid", "maxSession", "probe", "scope"};

std::unexpected<JsonError> rule(std::string_view text) { return std::unexpected(JsonError::corrupted({}, text)); }

// Reads an optional member into `out`; gives the reader's error, if any.
template <typename T>
std::optional<JsonError> readOptional(const JsonObject& object, std::string_view key, std::optional<T>& out) {
  // Two layers: the outer result says whether the member had the right type, the inner optional
  // whether it was there at all. Absence is therefore no error and leaves `out` empty.
  auto v = object.optional<T>(key);
  if (!v) return v.error();
  out = std::move(*v);
  return std::nullopt;
}

}  // namespace

SessionRole Ticket::sessionRole() const {
  // For a ticket from fromJson, role alone would decide this, since a role without permission and
  // grant is refused there.
  if (role && permission && grant) return SessionRole::guest(*grant, *permission);
  return SessionRole::owner();
}

JsonResult<Ticket> Ticket::decode(base::ByteView payload) {
  // The scan refuses duplicate keys, which the JSON reader would merge.
  if (!detail::scanFlatJsonObject(payload, 2 * fieldCount)) {
    return std::unexpected(JsonError{JsonError::Kind::syntax, {}, "not a flat json object"});
  }
  auto json = base::parseJson(payload);
  if (!json) return std::unexpected(json.error());
  return fromJson(*json);
}

JsonResult<Ticket> Ticket::fromJson(const Json& json) {
  auto object = JsonObject::of(json);
  if (!object) return std::unexpected(object.error());
  // 1. Only the known members.
  for (const auto& item : json.items()) {
    bool known = false;
    for (std::string_view f : kFields) known = known || item.key() == f;
    if (!known) return rule("unknown ticket field");
  }

  // 2. Types; an explicit null counts as absent.
  Ticket t;
  auto account = object->required<std::string>("account");
  if (!account) return std::unexpected(account.error());
  t.account = std::move(*account);
  auto mac = object->required<std::string>("mac");
  if (!mac) return std::unexpected(mac.error());
  t.mac = std::move(*mac);
  auto exp = object->required<int64_t>("exp");
  if (!exp) return std::unexpected(exp.error());
  t.exp = *exp;
  std::optional<std::string> permissionText;
  // The braced list runs all four readers, left to right, before the loop looks at the first
  // result. Members after a failed one may thus already be set, which is harmless because t is
  // dropped on error. Permission is read as text first, as it still has to be matched to a known
  // value.
  for (auto error : {readOptional(*object, "fingerprint", t.fingerprint),
                     readOptional(*object, "clientKey", t.clientKey), readOptional(*object, "role", t.role),
                     readOptional(*object, "permission", permissionText)}) {
    if (error) return std::unexpected(*error);
  }
  if (permissionText) {
    t.permission = ticketPermission(*permissionText);
    if (!t.permission) return std::unexpected(JsonError::corrupted("permission", "not a ticket permission"));
  }
  for (auto error : {readOptional(*object, "grant", t.grant), readOptional(*object, "kid", t.kid),
                     readOptional(*object, "sid", t.sid), readOptional(*object, "maxSession", t.maxSession),
                     readOptional(*object, "probe", t.probe)}) {
    if (error) return std::unexpected(*error);
  }

  // 3. One peer proof.
  if (t.fingerprint.has_value() == t.clientKey.has_value()) return rule("a ticket names exactly one peer proof");

  // 4, 5. Version 3 tickets carry kid and sid together.
  if (t.sid) {
    if (!t.kid) return rule("kid and sid come together");
    if (!trust_crypto::TicketKeyID::isWellFormed(*t.kid) || t.sid->empty() || t.sid->size() > 64) {
      return rule("a malformed kid or sid");
    }
    // Both ends are included: 86'400 passes, 86'401 and 0 do not. Without a maxSession the ticket
    // is still accepted.
    if (t.maxSession && !inMaxSessionRange(*t.maxSession)) return rule("maxSession out of range");
  } else {
    if (t.kid) return rule("kid and sid come together");
    if (t.maxSession) return rule("maxSession comes only in a version 3 ticket");
  }

  // 6-8. Guest or owner, and the probe mark.
  const bool asGuest = !t.probe && t.role;
  // Any role text leads here, so "role": "owner" is refused and not taken for an owner's ticket;
  // an owner is expressed by leaving role out. A ticket with both probe and role goes to the other
  // branch and fails there.
  if (asGuest) {
    if (*t.role != "guest" || !t.permission || !t.grant || !AccessGrantID::isValid(*t.grant)) {
      return rule("a guest ticket names its permission and grant");
    }
  } else {
    // Presence alone triggers this rule, so "probe": false is refused as well. The fingerprint
    // stands for the browser, because the peer-proof rule above has already excluded a clientKey
    // beside it.
    if (t.probe && (!*t.probe || !t.kid || !t.fingerprint || t.role)) {
      return rule("probe is true, on an owner's version 3 browser ticket");
    }
    if (t.permission || t.grant) return rule("permission and grant belong to guest tickets");
  }

  // 9. Scope: absent is a session; null or any other type is refused.
  std::optional<std::string_view> claim;
  // Read from the raw object because readOptional would turn an explicit null into an absent
  // scope, and absence has a meaning of its own here.
  if (const auto it = json.find("scope"); it != json.end()) {
    if (!it->is_string()) return rule("a scope the Mac does not accept");
    claim = it->get_ref<const std::string&>();
  }
  // The flags tell only whether the members are present. That is enough at this point: a role that
  // got this far is "guest", and a probe is true. The claim views a string inside json, which must
  // stay alive during this call.
  auto scope = viewer_protocol::TicketScope::read(claim, t.kid.has_value(), t.role.has_value(),
                                                  t.maxSession.has_value(), t.probe.has_value());
  if (!scope) return rule("a scope the Mac does not accept");
  t.scope = *scope;
  return t;
}

}  // namespace halvern::halvern_host::server
