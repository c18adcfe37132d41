/*
 * Keeps the access log in memory, oldest first, and mirrors it to a file of JSON lines. The
 * constructor decodes and prunes what the file holds; after that, append() and update() change the
 * records under lock_, release it and call save(), which writes them all again. Readers get
 * copies, so they use entries without holding the lock. Encoding turns an entry's dates into text,
 * and decoding turns them back before the entry is parsed.
 */
#include "agent/access/AccessLogStore.hpp"

#include <algorithm>

#include "agent/access/detail/DateFields.hpp"
#include "agent/access/detail/JsonLinesFile.hpp"
#include "base/Json.hpp"

namespace halvern::agent::access {

using host_control::AccessLogEntry;
using host_control::Date;

std::string AccessLogStore::defaultURL(const host_control::HostPaths::Environment& env) {
  return host_control::HostPaths::supportFolder(env) + "/" + std::string(fileName);
}

// Without a url, file_ stays empty and save() does nothing. Loading does not write, so records
// pruned here leave the file only at the next save.
AccessLogStore::AccessLogStore(std::optional<std::string> url, Date now) {
  if (!url) return;
  file_ = std::make_unique<detail::JsonLinesFile>(std::move(*url));
  if (const auto bytes = file_->read()) records_ = decodeFile(*bytes);
  std::lock_guard guard(lock_);
  pruneLocked(now);
}

// Defined here because std::unique_ptr needs the complete JsonLinesFile to delete it, and the
// header only declares that class.
AccessLogStore::~AccessLogStore() = default;

std::vector<AccessLogEntry> AccessLogStore::recent(size_t n) const {
  std::vector<AccessLogEntry> out;
  std::lock_guard guard(lock_);
  for (auto it = records_.rbegin(); it != records_.rend() && out.size() < n; ++it) {
    if (!it->entry.role) out.push_back(it->entry);
  }
  return out;
}

std::vector<AccessLogEntry> AccessLogStore::allEntries() const {
  std::lock_guard guard(lock_);
  std::vector<AccessLogEntry> out;
  out.reserve(records_.size());
  for (const auto& record : records_) out.push_back(record.entry);
  return out;
}

void AccessLogStore::append(std::string id, AccessLogEntry entry, Date now) {
  {
    std::lock_guard guard(lock_);
    records_.push_back(Record{std::move(id), std::move(entry)});
    pruneLocked(now);
  }
  save();
}

void AccessLogStore::update(std::string_view id, const std::function<void(AccessLogEntry&)>& change) {
  {
    std::lock_guard guard(lock_);
    const auto it = std::find_if(records_.rbegin(), records_.rend(), [&](const Record& r) { return r.id == id; });
    if (it == records_.rend()) return;
    change(it->entry);
  }
  save();
}

// An entry exactly maxAge old is kept. The count limit cuts from the front and so relies on the
// oldest-first order: of 503 records the first 3 go.
void AccessLogStore::pruneLocked(Date now) {
  std::erase_if(records_, [&](const Record& r) { return now - r.entry.at > maxAge; });
  if (records_.size() > maxLines) {
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(records_.size() - maxLines));
  }
}

// Call it with lock_ free: it takes the save lock first, then lock_ just to build the text.
void AccessLogStore::save() {
  if (!file_) return;
  // Held from the snapshot to the rename: overlapping saves finish in the
  // order they took their snapshots, so the file ends with the newest.
  std::lock_guard saving(file_->saveLock());
  std::string bytes;
  {
    std::lock_guard guard(lock_);
    for (const auto& record : records_) {
      // A record that cannot be encoded is left out of the file but stays in memory, so it does
      // not stop the others from being saved.
      if (auto line = encodeRecord(record)) {
        bytes += *line;
        bytes += '\n';
      }
    }
  }
  (void)file_->replace(bytes);
}

std::optional<std::string> AccessLogStore::encodeRecord(const Record& record) {
  base::Json entry = record.entry.toJson();
  if (!detail::datesToText(entry, {"at", "started", "ended"})) return std::nullopt;
  base::Json line = base::Json::object();
  line["entry"] = std::move(entry);
  line["id"] = record.id;
  auto text = base::writeJson(line);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<AccessLogStore::Record> AccessLogStore::decodeRecord(std::string_view line) {
  auto json = base::parseJson(base::asBytes(line));
  if (!json || !json->is_object()) return std::nullopt;
  const auto id = json->find("id");
  const auto entry = json->find("entry");
  if (id == json->end() || !id->is_string() || entry == json->end()) return std::nullopt;
  if (!detail::datesFromText(*entry, {"at", "started", "ended"})) return std::nullopt;
  auto decoded = AccessLogEntry::fromJson(*entry);
  if (!decoded) return std::nullopt;
  return Record{id->get<std::string>(), std::move(*decoded)};
}

std::vector<AccessLogStore::Record> AccessLogStore::decodeFile(std::string_view bytes) {
  std::vector<Record> out;
  for (const auto line : detail::JsonLinesFile::lines(bytes)) {
    if (auto record = decodeRecord(line)) out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace halvern::agent::access
