/*
 * Reads a revocation message strictly, as either one account or a set of session ids, and tests
 * ticket origins against the result. A message that breaks a rule gives nothing at all, never a
 * shortened revocation.
 */
#include "HalvernHost/server/Revocation.hpp"

namespace halvern::halvern_host::server {

namespace {

bool validId(const std::string& text) { return !text.empty() && text.size() <= Revocation::maxIdBytes; }

}  // namespace

std::optional<Revocation> Revocation::fromMessage(const base::Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string() || type->get_ref<const std::string&>() != "revoke") {
    return std::nullopt;
  }
  const auto account = message.find("account");
  if (account != message.end() && account->is_string()) {
    // An account string never falls back to the session ids.
    const auto& id = account->get_ref<const std::string&>();
    if (!validId(id) || message.contains("sids")) return std::nullopt;
    return Revocation::account(id);
  }
  // Also reached when "account" is present but not a string; such a value is passed over. The size
  // limit counts the listed ids, before the set merges repeats.
  const auto sids = message.find("sids");
  if (sids == message.end() || !sids->is_array() || sids->empty() || sids->size() > maxSessions) return std::nullopt;
  Sessions set;
  for (const auto& sid : *sids) {
    if (!sid.is_string() || !validId(sid.get_ref<const std::string&>())) return std::nullopt;
    set.insert(sid.get<std::string>());
  }
  return Revocation::sessions(std::move(set));
}

bool Revocation::matches(const TicketOrigin& origin) const {
  if (const auto* a = accountId()) return origin.account == a->id;
  // With the account form ruled out above, the variant holds the session set, so std::get does not
  // throw.
  const auto& set = std::get<Sessions>(value_);
  return origin.sid && set.contains(*origin.sid);
}

}  // namespace halvern::halvern_host::server
