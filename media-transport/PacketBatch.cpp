/*
 * Empties a batch for reuse and enlarges its buffers only when the next frame needs more room.
 */
#include "media-transport/PacketBatch.hpp"

#include <algorithm>

namespace halvern::media_transport {

void PacketBatch::reset(int64_t datagrams, int64_t bytes) {
  const auto needBytes = static_cast<size_t>(std::max<int64_t>(bytes, 0));
  // The old bytes are not copied over, and views into the replaced buffer become invalid.
  if (storage.size() < needBytes) storage = base::Bytes(std::max(needBytes, 2 * storage.size()), 0);
  const auto needStarts = static_cast<size_t>(std::max<int64_t>(datagrams, 0) + 1);
  if (starts.size() < needStarts) starts.resize(std::max(needStarts, 2 * starts.size()));
  count = 0;
  starts[0] = 0;
}

}  // namespace halvern::media_transport
