#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "media-transport/DatagramPath.hpp"
#include "media-transport/FrameSender.hpp"
#include "peer-net/HalvernSession.hpp"

namespace halvern::peer_net {

// The media transport's send path over one viewer connection, capped at
// 1200 bytes. Every member only reads the connection and may be called from
// any thread. queuedBytes() is the transport's own figure: its datagram
// send-queue size less the free space it reports.
class PeerLinkDatagramPath final : public media_transport::DatagramPath {
 public:
  explicit PeerLinkDatagramPath(std::shared_ptr<HalvernSession> session);

  using DatagramPath::send;
  [[nodiscard]] int64_t maxDatagramSize() const override;
  [[nodiscard]] int64_t sendBufferSpace() override;
  [[nodiscard]] media_transport::PathResult send(media_transport::Bytes datagram) override;
  [[nodiscard]] media_transport::PathResult send(media_transport::ByteView datagram) override;
  [[nodiscard]] std::optional<int64_t> queuedBytes() override;

  [[nodiscard]] const std::shared_ptr<HalvernSession>& session() const { return session_; }
  // The transport error of the last refused send, for the caller's
  // classification (DatagramFailure).
  [[nodiscard]] std::optional<peer_link::PeerLinkError> lastError() const;

  // Test hook: a datagram for which this answers true is dropped as if the
  // network lost it (the send reports success).
  void setLossHook(std::function<bool(media_transport::ByteView)> drop);

 private:
  std::shared_ptr<HalvernSession> session_;
  int64_t bufferBytes_;
  mutable std::mutex mutex_;
  std::optional<peer_link::PeerLinkError> lastError_;
  std::function<bool(media_transport::ByteView)> drop_;
  std::atomic<bool> hasHook_{false};
};

// The video frame sender over a session: adaptive FEC unless a group size
// is fixed, Reed-Solomon off, the uptime clock, and these resend settings:
// 500 ms, 5 ms, 5 resends, half the bytes, 1 MiB cap, 4 MiB buffer, 2 %.
[[nodiscard]] std::unique_ptr<media_transport::FrameSender> makeFrameSender(std::shared_ptr<HalvernSession> session,
                                                                            std::optional<int64_t> fecGroupSize);

}  // namespace halvern::peer_net
