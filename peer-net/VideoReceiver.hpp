#pragma once

#include <utility>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "media-transport/FeedbackBuilder.hpp"
#include "media-transport/Reassembler.hpp"
#include "media-transport/TransportClock.hpp"
#include "peer-net/CancelSignal.hpp"
#include "peer-net/HalvernSession.hpp"
#include "base/Bytes.hpp"

namespace halvern::peer_net {

// The viewer's end of the video over one session: a read loop feeds every
// datagram to the reassembler and the feedback builder and hands finished
// frames on; a ticker expires overdue frames and sends feedback, NACKs and
// pings. Run both, as two tasks, over one receiver; one mutex guards their
// shared state and is never held while sending or calling out.
class VideoReceiver {
 public:
  static constexpr uint64_t tickIntervalMicros = 20'000;

  struct Event {
    enum class Kind { frame, keyframeNeeded };
    Kind kind = Kind::frame;
    media_transport::ReassembledFrame frame;
    uint64_t arrivalMicros = 0;  // the arrival of the datagram that completed it (uptime µs)
  };

  // The datagrams due back to the host, and the frames to hand on.
  struct Processed {
    std::vector<Event> events;
    std::optional<base::Bytes> nack;
  };
  struct Tick {
    std::optional<base::Bytes> feedback;
    std::optional<base::Bytes> nack;
    std::optional<base::Bytes> ping;
    bool keyframeDue = false;
  };

  explicit VideoReceiver(std::shared_ptr<HalvernSession> session,
                         media_transport::ClockFunction clock = media_transport::clockMicros);

  [[nodiscard]] media_transport::Reassembler::Statistics statistics() const;
  [[nodiscard]] bool isAwaitingKeyframe() const;
  [[nodiscard]] std::optional<uint64_t> smoothedRTTMicros() const;
  // Fraction (0…1) of received datagrams dropped before processing.
  void setSimulatedLoss(double fraction) { simulatedLoss_.store(fraction); }

  // Until `cancel` fires, the connection is lost, or the handler fails.
  [[nodiscard]] boost::asio::awaitable<NetResult<void>> run(std::function<NetResult<void>(Event)> handler,
                                                           CancelSignal cancel);
  // Every interval until `cancel` fires or a feedback send finds the
  // connection lost.
  [[nodiscard]] boost::asio::awaitable<void> runTicker(uint64_t intervalMicros,
                                                      std::function<boost::asio::awaitable<void>()> onKeyframeNeeded,
                                                      CancelSignal cancel);

  // The two steps without I/O (also for fuzzing). process() takes a
  // received datagram with its arrival and the time now (µs).
  [[nodiscard]] Processed process(base::ByteView datagram, uint64_t arrivalMicros, uint64_t nowMicros);
  [[nodiscard]] Tick tick(uint64_t nowMicros, uint64_t reportMicros, int64_t pingEvery);

 private:
  struct State {
    media_transport::Reassembler reassembler{32};
    media_transport::FeedbackBuilder feedback;
    uint32_t pingID = 0;
    int64_t ticks = 0;
    std::vector<media_transport::ReassemblyEvent> released;
  };

  std::shared_ptr<HalvernSession> session_;
  media_transport::ClockFunction clock_;
  mutable std::mutex mutex_;
  State state_;
  std::atomic<double> simulatedLoss_{0};
  std::minstd_rand random_{0x5eed};
};

// The host's end of the same feedback.
struct FeedbackChannel {
  // Calls the handler with every transport-feedback report that arrives,
  // until `cancel` fires or the connection is lost.
  [[nodiscard]] static boost::asio::awaitable<void> run(
      std::shared_ptr<HalvernSession> session, std::function<void(const viewer_protocol::TransportFeedback&)> handler,
      CancelSignal cancel);
  // One datagram's report, if it is one.
  [[nodiscard]] static std::optional<viewer_protocol::TransportFeedback> decode(base::ByteView datagram);
};

}  // namespace halvern::peer_net
