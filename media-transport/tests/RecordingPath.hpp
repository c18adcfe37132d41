#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media-transport/DatagramPath.hpp"
#include "media-transport/FrameSender.hpp"

namespace halvern::media_transport::testing {

// A path that keeps every datagram it is given, with settable size, space
// and queue, and a chosen send that fails.
class RecordingPath final : public DatagramPath {
 public:
  using DatagramPath::send;

  int64_t size = 1200;
  int64_t space = int64_t{1} << 40;
  std::optional<int64_t> queued;
  int64_t failAtSend = -1;  // the index (0-based, over all sends) that fails
  int64_t sends = 0;
  std::vector<Bytes> sent;

  int64_t maxDatagramSize() const override { return size; }
  int64_t sendBufferSpace() override { return space; }
  PathResult send(Bytes datagram) override {
    if (sends++ == failAtSend) return std::unexpected(PathError{PathError::Kind::closed, "test"});
    sent.push_back(std::move(datagram));
    return {};
  }
  std::optional<int64_t> queuedBytes() override { return queued; }
};

// A sender over a recording path, on a clock that moves only when told.
struct SenderRig {
  std::shared_ptr<RecordingPath> path = std::make_shared<RecordingPath>();
  uint64_t now = 10'000'000;
  std::unique_ptr<FrameSender> sender;

  explicit SenderRig(std::optional<int64_t> group = std::nullopt, bool reedSolomon = false,
                     FrameSender::RetransmitConfig config = {}, int64_t size = 1200) {
    path->size = size;
    sender = std::make_unique<FrameSender>(path, group, reedSolomon, config, [this] { return now; });
  }
};

}  // namespace halvern::media_transport::testing
