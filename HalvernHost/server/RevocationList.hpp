#pragma once

#include <cstdint>
#include <vector>

#include "HalvernHost/server/Revocation.hpp"
#include "HalvernHost/server/TicketOrigin.hpp"

namespace halvern::halvern_host::server {

// The short-lived record of revocations with which new sessions of a
// revoked origin are refused. A value; times are wall-clock µs since 1970,
// passed in by the caller.
struct RevocationList {
  static constexpr int64_t lifetimeMicros = 180'000'000;  // each entry counts for 180 s
  static constexpr size_t maxEntries = 256;

  struct Entry {
    Revocation revocation;
    int64_t until = 0;  // the entry no longer counts from this time on
    bool operator==(const Entry&) const = default;
  };

  std::vector<Entry> entries;  // oldest first

  // Whether an entry whose `until` is later than now matches the origin.
  [[nodiscard]] bool revokes(const TicketOrigin& origin, int64_t nowMicros) const;
  // Drops expired entries, then the oldest while the list is full, and
  // appends the revocation until now + 180 s (saturating at the clock's end).
  void insert(Revocation revocation, int64_t nowMicros);

  bool operator==(const RevocationList&) const = default;
};

}  // namespace halvern::halvern_host::server
