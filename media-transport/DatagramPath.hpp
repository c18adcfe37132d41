#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "base/Bytes.hpp"
#include "media-transport/PathError.hpp"

namespace halvern::media_transport {

using base::Bytes;
using base::ByteView;

using PathResult = std::expected<void, PathError>;

// The send side of one viewer's datagrams. Implementations are reference
// objects shared with whatever drives them; a path must never call back into
// the object that drives it (that object holds its lock while sending).
// A derived class that overrides one send form should add
// `using DatagramPath::send;` to keep the other visible.
class DatagramPath {
 public:
  virtual ~DatagramPath() = default;

  // The largest datagram the path takes now, in bytes.
  [[nodiscard]] virtual int64_t maxDatagramSize() const = 0;
  // Bytes the path can take at once without blocking.
  [[nodiscard]] virtual int64_t sendBufferSpace() = 0;
  // Sends one datagram.
  [[nodiscard]] virtual PathResult send(Bytes datagram) = 0;
  // Sends one datagram from borrowed bytes; by default copies them.
  [[nodiscard]] virtual PathResult send(ByteView datagram) { return send(Bytes(datagram.begin(), datagram.end())); }
  // Bytes queued in the path and not yet on the wire; none when unknown.
  [[nodiscard]] virtual std::optional<int64_t> queuedBytes() = 0;
};

}  // namespace halvern::media_transport
