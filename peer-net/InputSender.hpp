#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media-transport/InputSplitter.hpp"
#include "peer-net/HalvernSession.hpp"
#include "peer-net/NetError.hpp"
#include "peer-net/detail/AsyncQueue.hpp"
#include "viewer-protocol/InputEvent.hpp"

namespace halvern::peer_net {

// The viewer's end of input: every group of events goes on the input
// stream, and, when the host offers "inputDatagrams", also as datagrams
// that are sent once more after a delay. send() may be called from any
// thread and never waits for the network; one pump task writes the stream
// frames in send() order. Releasing the last reference cancels the pump.
class InputSender : public std::enable_shared_from_this<InputSender> {
 public:
  static constexpr int32_t streamPriority = 100;

  // Opens the input stream; fails with the transport's error.
  [[nodiscard]] static boost::asio::awaitable<NetResult<std::shared_ptr<InputSender>>> make(
      std::shared_ptr<HalvernSession> session, std::optional<std::vector<std::string>> hostFeatures,
      uint64_t repeatAfterMicros, uint64_t batchRepeatAfterMicros);

  InputSender(std::shared_ptr<HalvernSession> session, peer_link::PeerLinkSendStream stream, bool usesDatagrams,
              uint64_t repeatAfterMicros, uint64_t batchRepeatAfterMicros);
  ~InputSender();
  InputSender(const InputSender&) = delete;
  InputSender& operator=(const InputSender&) = delete;

  void send(std::span<const viewer_protocol::InputEvent> events);
  // Frames already queued are still written; later ones are dropped.
  void finish();
  [[nodiscard]] bool usesDatagrams() const { return usesDatagrams_; }

 private:
  void sendDatagram(base::ByteView bytes) const;
  void schedule(uint64_t micros, std::function<void()> action);

  std::shared_ptr<HalvernSession> session_;
  std::shared_ptr<detail::AsyncQueue<base::Bytes>> queue_;
  std::mutex splitterMutex_;
  media_transport::InputSplitter splitter_;
  uint64_t repeatAfter_;
  uint64_t batchRepeatAfter_;
  bool usesDatagrams_;
};

}  // namespace halvern::peer_net
