#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HostControl/AccessLogEntry.hpp"
#include "HostControl/HostPaths.hpp"

namespace halvern::agent::access {

namespace detail {
class JsonLinesFile;
}

// The durable record of who used the Mac: every answered or expired access
// request, every guest session and the owner's own sessions. All records
// live in memory, oldest first, mirrored into a JSON-lines file that is
// read once at construction and rewritten whole after every change (see
// detail/JsonLinesFile.hpp for how a rewrite survives a crash). At most
// `maxLines` records younger than `maxAge` are kept.
//
// Thread-safe. The store's lock guards the records only and is never held
// across file work; callers may hold their own lock while calling in (lock
// order: caller's, then the store's). The store calls nothing outside.
class AccessLogStore {
 public:
  struct Record {
    std::string id;  // the request id, or an owner session's own id
    host_control::AccessLogEntry entry;
    bool operator==(const Record&) const = default;
  };

  static constexpr size_t maxLines = 500;
  static constexpr double maxAge = 7'776'000;  // seconds (90 days)
  static constexpr std::string_view fileName = "access-log.jsonl";

  // The support folder's "access-log.jsonl".
  [[nodiscard]] static std::string defaultURL(const host_control::HostPaths::Environment& env);

  // Loads `url` (absent: a store in memory only) and prunes at `now`; an
  // unreadable file gives an empty log and damaged lines are skipped.
  AccessLogStore(std::optional<std::string> url, host_control::Date now);
  ~AccessLogStore();
  AccessLogStore(const AccessLogStore&) = delete;
  AccessLogStore& operator=(const AccessLogStore&) = delete;

  // The last n guest entries (no role), newest first.
  [[nodiscard]] std::vector<host_control::AccessLogEntry> recent(size_t n) const;
  // Every entry, oldest first.
  [[nodiscard]] std::vector<host_control::AccessLogEntry> allEntries() const;

  void append(std::string id, host_control::AccessLogEntry entry, host_control::Date now);
  // Applies `change` (called under the store's lock: it must not call
  // anything) to the newest record with `id`, then rewrites the file;
  // nothing when no record has that id.
  void update(std::string_view id, const std::function<void(host_control::AccessLogEntry&)>& change);

  // One line of the file, without its line feed; sorted keys, ISO dates.
  [[nodiscard]] static std::optional<std::string> encodeRecord(const Record& record);
  [[nodiscard]] static std::optional<Record> decodeRecord(std::string_view line);
  // Every decodable line of a file's bytes, in file order.
  [[nodiscard]] static std::vector<Record> decodeFile(std::string_view bytes);

 private:
  void pruneLocked(host_control::Date now);
  void save();

  std::unique_ptr<detail::JsonLinesFile> file_;  // none: memory only
  mutable std::mutex lock_;
  std::vector<Record> records_;
};

}  // namespace halvern::agent::access
