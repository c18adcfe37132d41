#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "peer-net/ControlStream.hpp"
#include "peer-net/NetContext.hpp"
#include "peer-net/detail/AsyncQueue.hpp"
#include "viewer-protocol/ControlMessage.hpp"

namespace halvern::peer_net {

struct ControlOutboxConfig {
  size_t maxMessages = 256;
  size_t maxBytes = 4 << 20;  // encoded frames waiting
};

// Lets any thread send control messages on one connection without waiting:
// one pump task writes them in the order send() was called, each frame
// whole. The queue is bounded by messages and bytes: a message refused at
// the bound stops the outbox, so no later message can overtake it (the
// caller sees `overflowed` and ends the session). A write failure also
// stops it. The outbox never finishes or closes the stream itself.
class ControlOutbox {
 public:
  using Config = ControlOutboxConfig;
  enum class SendOutcome {
    queued,
    overflowed,  // at the bound: this and every later message refused
    stopped,     // finished, or stopped by an encoding or write failure
  };

  ControlOutbox(std::shared_ptr<ControlStream> stream, NetContext context, Config config = {});
  // Without finish(), cancels the pump and drops what is queued; after
  // finish(), the pump still writes everything queued before the finish.
  ~ControlOutbox();
  ControlOutbox(const ControlOutbox&) = delete;
  ControlOutbox& operator=(const ControlOutbox&) = delete;

  // Never blocks. Encoding happens here so the byte bound counts real frames.
  SendOutcome send(const viewer_protocol::ControlMessage& message);
  void finish();
  [[nodiscard]] bool isStopped() const;

 private:
  struct Shared {
    explicit Shared(size_t maxMessages) : queue(maxMessages) {}
    detail::AsyncQueue<base::Bytes> queue;
    std::atomic<size_t> queuedBytes{0};
    std::atomic<bool> stopped{false};
  };
  std::shared_ptr<Shared> shared_;
  Config config_;
  std::atomic<bool> finished_{false};
};

}  // namespace halvern::peer_net
