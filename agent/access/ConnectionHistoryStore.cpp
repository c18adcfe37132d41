/*
 * Holds connection entries in memory and mirrors them to a JSON-lines file. The constructor loads
 * and prunes the entries; append and ended change them under lock_ and then call save, which
 * encodes a snapshot and replaces the whole file. lock_ guards the entries, and the file's own
 * save lock keeps rewrites in order.
 */
#include "agent/access/ConnectionHistoryStore.hpp"

#include <algorithm>

#include "agent/access/detail/DateFields.hpp"
#include "agent/access/detail/JsonLinesFile.hpp"
#include "base/Json.hpp"

namespace halvern::agent::access {

using host_control::ConnectionEntry;
using host_control::Date;

std::string ConnectionHistoryStore::defaultURL(const host_control::HostPaths::Environment& env) {
  return host_control::HostPaths::supportFolder(env) + "/" + std::string(fileName);
}

// Without a url file_ stays null, so the history lives in memory only and save does nothing.
// Entries pruned here leave the file at the next save.
ConnectionHistoryStore::ConnectionHistoryStore(std::optional<std::string> url, Date now) {
  if (!url) return;
  file_ = std::make_unique<detail::JsonLinesFile>(std::move(*url));
  if (const auto bytes = file_->read()) entries_ = decodeFile(*bytes);
  std::lock_guard guard(lock_);
  pruneLocked(now);
}

ConnectionHistoryStore::~ConnectionHistoryStore() = default;

std::vector<ConnectionEntry> ConnectionHistoryStore::recent(size_t n) const {
  std::lock_guard guard(lock_);
  // Capping the count keeps the reverse iterator inside the vector when n is larger than the
  // history.
  const size_t count = std::min(n, entries_.size());
  return {entries_.rbegin(), entries_.rbegin() + static_cast<std::ptrdiff_t>(count)};
}

void ConnectionHistoryStore::append(ConnectionEntry entry, Date now) {
  {
    std::lock_guard guard(lock_);
    entries_.push_back(std::move(entry));
    pruneLocked(now);
  }
  save();
}

void ConnectionHistoryStore::ended(Date at) {
  {
    std::lock_guard guard(lock_);
    const auto it = std::find_if(entries_.rbegin(), entries_.rend(), [](const ConnectionEntry& e) {
      return e.outcome == ConnectionEntry::Outcome::connected && !e.endedAt;
    });
    if (it == entries_.rend()) return;
    it->endedAt = at;
  }
  save();
}

void ConnectionHistoryStore::pruneLocked(Date now) {
  // Age is checked first, then the count. The oldest entries are at the front, so with 203 left
  // the first 3 go and 200 remain.
  std::erase_if(entries_, [&](const ConnectionEntry& e) { return now - e.at > maxAge; });
  if (entries_.size() > maxLines) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - maxLines));
  }
}

// Must be called without lock_, which it takes for the snapshot after the save lock. An entry that
// cannot be encoded is left out and the others are still written.
void ConnectionHistoryStore::save() {
  if (!file_) return;
  // Serialises rewrites from the snapshot on; see AccessLogStore::save.
  std::lock_guard saving(file_->saveLock());
  std::string bytes;
  {
    std::lock_guard guard(lock_);
    for (const auto& entry : entries_) {
      if (auto line = encodeEntry(entry)) {
        bytes += *line;
        bytes += '\n';
      }
    }
  }
  (void)file_->replace(bytes);
}

std::optional<std::string> ConnectionHistoryStore::encodeEntry(const ConnectionEntry& entry) {
  base::Json json = entry.toJson();
  if (!detail::datesToText(json, {"at", "endedAt"})) return std::nullopt;
  auto text = base::writeJson(json);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<ConnectionEntry> ConnectionHistoryStore::decodeEntry(std::string_view line) {
  auto json = base::parseJson(base::asBytes(line));
  if (!json || !detail::datesFromText(*json, {"at", "endedAt"})) return std::nullopt;
  auto decoded = ConnectionEntry::fromJson(*json);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::vector<ConnectionEntry> ConnectionHistoryStore::decodeFile(std::string_view bytes) {
  std::vector<ConnectionEntry> out;
  for (const auto line : detail::JsonLinesFile::lines(bytes)) {
    // A line that does not decode is skipped, so one damaged line does not cost the rest of the
    // history.
    if (auto entry = decodeEntry(line)) out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace halvern::agent::access
