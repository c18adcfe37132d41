#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::browser_webrtc {

// What the browser host needs of its WebRTC transport. Session ids come
// from accept(); channels are 0 video "v", 1 control "c", 2 audio "a".
class BrowserTransport {
 public:
  enum class Channel : uint32_t { video = 0, control = 1, audio = 2 };

  // Why an operation failed; `internal` carries a result code without a case of its own.
  struct Failure {
    enum class Kind : uint8_t { startFailed, badOffer, noSuchSession, channelNotOpen, io, internal };
    Kind kind = Kind::internal;
    int32_t code = 0;
    bool operator==(const Failure&) const = default;
  };

  struct SendResult {
    enum class Kind : uint8_t { queued, full };
    Kind kind = Kind::queued;
    int64_t buffered = 0;  // queued: bytes buffered on the channel after the message
    bool operator==(const SendResult&) const = default;
  };

  struct TurnServer {
    std::string address;  // "a.b.c.d:port" or "[v6]:port"
    std::string username;
    std::string credential;
    bool operator==(const TurnServer&) const = default;
  };

  virtual ~BrowserTransport() = default;

  [[nodiscard]] virtual std::expected<std::pair<uint64_t, std::string>, Failure> accept(std::string_view offer) = 0;
  [[nodiscard]] virtual std::expected<void, Failure> addRemoteCandidate(std::string_view candidate,
                                                                        uint64_t session) = 0;
  [[nodiscard]] virtual std::expected<std::string, Failure> restartIce(std::string_view offer, uint64_t session) = 0;
  [[nodiscard]] virtual std::expected<SendResult, Failure> send(std::span<const uint8_t> bytes, uint64_t session,
                                                                Channel channel) = 0;
  [[nodiscard]] virtual std::expected<SendResult, Failure> send(const std::vector<uint8_t>& bytes, uint64_t session,
                                                                Channel channel) = 0;
  [[nodiscard]] virtual std::optional<int64_t> bufferedAmount(uint64_t session, Channel channel) = 0;
  // Seconds; nothing before the first measurement.
  [[nodiscard]] virtual std::optional<double> roundTrip(uint64_t session) = 0;
  virtual void close(uint64_t session) = 0;
  [[nodiscard]] virtual std::optional<std::string> remoteFingerprint(uint64_t session) = 0;
  [[nodiscard]] virtual std::vector<std::string> remoteAddresses(uint64_t session) = 0;
  virtual void setIceServers(const std::vector<std::string>& stun, const std::vector<TurnServer>& turn) = 0;
};

}  // namespace halvern::browser_webrtc
