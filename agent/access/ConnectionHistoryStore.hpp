#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HostControl/ConnectionEntry.hpp"
#include "HostControl/HostPaths.hpp"

namespace halvern::agent::access {

namespace detail {
class JsonLinesFile;
}

// The recent connections of the owner's own devices, kept like the access
// log (AccessLogStore.hpp): in memory, oldest first, mirrored into a
// JSON-lines file rewritten whole after each change; at most `maxLines`
// entries younger than `maxAge`. Each line is the entry itself.
// Thread-safe; the lock is never held across file work and nothing outside
// is called.
class ConnectionHistoryStore {
 public:
  static constexpr size_t maxLines = 200;
  static constexpr double maxAge = 7'776'000;  // seconds (90 days)
  static constexpr std::string_view fileName = "connections.jsonl";

  [[nodiscard]] static std::string defaultURL(const host_control::HostPaths::Environment& env);

  ConnectionHistoryStore(std::optional<std::string> url, host_control::Date now);
  ~ConnectionHistoryStore();
  ConnectionHistoryStore(const ConnectionHistoryStore&) = delete;
  ConnectionHistoryStore& operator=(const ConnectionHistoryStore&) = delete;

  // The last n entries, newest first.
  [[nodiscard]] std::vector<host_control::ConnectionEntry> recent(size_t n) const;
  void append(host_control::ConnectionEntry entry, host_control::Date now);
  // Stamps `at` as the end of the newest connected entry without an end;
  // nothing is written when there is none.
  void ended(host_control::Date at);

  [[nodiscard]] static std::optional<std::string> encodeEntry(const host_control::ConnectionEntry& entry);
  [[nodiscard]] static std::optional<host_control::ConnectionEntry> decodeEntry(std::string_view line);
  [[nodiscard]] static std::vector<host_control::ConnectionEntry> decodeFile(std::string_view bytes);

 private:
  void pruneLocked(host_control::Date now);
  void save();

  std::unique_ptr<detail::JsonLinesFile> file_;
  mutable std::mutex lock_;
  std::vector<host_control::ConnectionEntry> entries_;
};

}  // namespace halvern::agent::access
