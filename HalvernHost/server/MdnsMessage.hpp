#pragma once

// The two DNS messages of a one-shot multicast-DNS look-up: the query this
// machine sends, and the reading of an answer that arrives from the network
// (outside input: every length and pointer is bounded).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.hpp"

namespace halvern::halvern_host::server {

struct MdnsMessage {
  static constexpr size_t maxBytes = 9000;

  // A query with id `id` and two questions (A, then AAAA) for `name`, each
  // asking for a unicast answer. None for a name that is not a host name of
  // labels of 1 to 63 bytes, 253 bytes at most.
  [[nodiscard]] static std::optional<base::Bytes> query(std::string_view name, uint16_t id);
  // The canonical texts of the A and AAAA records for `name` (compared
  // without regard to ASCII case) in the answer and additional sections,
  // first-seen order, no repeats. A message that is not a response, or
  // that breaks the format anywhere, gives none.
  [[nodiscard]] static std::vector<std::string> addresses(base::ByteView packet, std::string_view name);
};

}  // namespace halvern::halvern_host::server
