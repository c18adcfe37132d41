#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/Bytes.hpp"

namespace halvern::halvern_host::server {

using base::Bytes;
using base::ByteView;

// The root keys that certify ticket keys: raw 32-byte Ed25519 keys. With
// no root, certification is not required and pinned keys alone sign
// tickets. A value.
class TicketRoots {
 public:
  TicketRoots() = default;
  // Keeps only the keys of exactly 32 bytes, in order.
  explicit TicketRoots(const std::vector<Bytes>& keys);

  [[nodiscard]] static TicketRoots none() { return {}; }

  // The built-in root as unpadded base64url (43 characters), fixed when the
  // program is built (HALVERN_TICKET_ROOT_KEY). An empty text means the
  // build has no built-in root: ticket keys are then pinned but never
  // certified. Test builds of this module carry a test root whose private
  // key only the tests hold.
  [[nodiscard]] static std::string_view productionRoot();
  // Whether this build lets the server link drop certification for an
  // account server on this machine (HALVERN_TRUST_UNCERTIFIED_LOCAL_SERVER,
  // off unless a build asks for it).
  [[nodiscard]] static bool uncertifiedLocalServerAllowed();

  // The built-in root, then the optional development root, each kept when
  // it decodes strictly to 32 bytes.
  [[nodiscard]] static TicketRoots current(std::optional<std::string_view> developmentRoot = std::nullopt);

  [[nodiscard]] const std::vector<Bytes>& keys() const { return keys_; }
  [[nodiscard]] bool isEmpty() const { return keys_.empty(); }

  bool operator==(const TicketRoots&) const = default;

 private:
  std::vector<Bytes> keys_;
};

}  // namespace halvern::halvern_host::server
