/*
 * Turns the account server's raw JSON reply into settings, or into the first error met. Size and
 * nesting are checked on the raw bytes before parsing; then each known key is read on its own,
 * with two small helpers for lists and optional texts. The result is built in a local value and
 * returned only after every key has passed, so a caller never gets half-read settings.
 */
#include "HalvernHost/server/NetworkSettings.hpp"

namespace halvern::halvern_host::server {

namespace {

using base::Json;
using base::JsonError;

// An empty array is a valid, empty list. One item that is not a string fails the whole list, and
// the error names the key, not the item's position.
std::expected<std::vector<std::string>, JsonError> strings(const Json& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected(JsonError::typeMismatch(key, "array"));
  std::vector<std::string> out;
  for (const Json& item : v) {
    if (!item.is_string()) return std::unexpected(JsonError::typeMismatch(key, "string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A missing key and a null both give an empty optional; an empty string counts as present.
std::expected<std::optional<std::string>, JsonError> optionalString(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(JsonError::typeMismatch(key, "string"));
  return it->get<std::string>();
}

}  // namespace

std::expected<NetworkSettings, JsonError> NetworkSettings::decode(base::ByteView reply) {
  if (reply.size() > maxReplyBytes) return std::unexpected(JsonError::corrupted("", "too large"));
  // A depth of 16 still passes, 17 is refused.
  if (base::jsonNestingDepth(reply, maxDepth) > maxDepth) return std::unexpected(JsonError::corrupted("", "too deep"));
  auto parsed = base::parseJson(reply);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(JsonError::typeMismatch("", "object"));
  NetworkSettings out;

  if (const auto it = parsed->find("iceServers"); it != parsed->end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(JsonError::typeMismatch("iceServers", "array"));
    for (const Json& entry : *it) {
      if (!entry.is_object()) return std::unexpected(JsonError::typeMismatch("iceServers", "object"));
      const auto urls = entry.find("urls");
      // Unlike the other two keys of an entry, "urls" must be there, and null fails as well
      // because strings() wants an array. One bad entry fails the whole reply.
      if (urls == entry.end()) return std::unexpected(JsonError::keyNotFound("urls"));
      auto list = strings(*urls, "urls");
      if (!list) return std::unexpected(list.error());
      auto username = optionalString(entry, "username");
      if (!username) return std::unexpected(username.error());
      auto credential = optionalString(entry, "credential");
      if (!credential) return std::unexpected(credential.error());
      out.iceServers.push_back({std::move(*list), std::move(*username), std::move(*credential)});
    }
  }
  if (const auto it = parsed->find("ttl"); it != parsed->end() && !it->is_null()) {
    auto ttl = base::JsonDecode<int64_t>::decode(*it, "ttl");
    if (!ttl) return std::unexpected(ttl.error());
    out.ttl = *ttl;
  }
  if (const auto it = parsed->find("peerRelays"); it != parsed->end() && !it->is_null()) {
    auto relays = strings(*it, "peerRelays");
    if (!relays) return std::unexpected(relays.error());
    out.peerRelays = std::move(*relays);
  }
  return out;
}

}  // namespace halvern::halvern_host::server
