/*
 * Keeps a bounded list of recent revocations and checks origins against those that have not
 * expired; expired entries are removed only when a new one is inserted.
 */
#include "HalvernHost/server/RevocationList.hpp"

#include <algorithm>

#include "HalvernHost/server/detail/TimeMath.hpp"

namespace halvern::halvern_host::server {

bool RevocationList::revokes(const TicketOrigin& origin, int64_t nowMicros) const {
  return std::ranges::any_of(entries, [&](const Entry& e) { return e.until > nowMicros && e.revocation.matches(origin); });
}

void RevocationList::insert(Revocation revocation, int64_t nowMicros) {
  std::erase_if(entries, [&](const Entry& e) { return e.until <= nowMicros; });
  // Makes room for exactly one more: with 256 entries, 256 - 256 + 1 = 1 goes from the front.
  if (entries.size() >= maxEntries) entries.erase(entries.begin(), entries.begin() + (entries.size() - maxEntries + 1));
  entries.push_back({std::move(revocation), detail::saturatingAdd(nowMicros, lifetimeMicros)});
}

}  // namespace halvern::halvern_host::server
