#pragma once

#include <cstdint>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "browser-webrtc/src/stack/Candidate.hpp"
#include "browser-webrtc/src/stack/Certificate.hpp"
#include "browser-webrtc/src/stack/DtlsTransport.hpp"
#include "browser-webrtc/src/stack/IceAgent.hpp"
#include "browser-webrtc/src/stack/SctpTransport.hpp"
#include "browser-webrtc/src/stack/SessionDescription.hpp"
#include "browser-webrtc/src/stack/StackError.hpp"

namespace halvern::browser_webrtc::stack {

// One WebRTC peer connection for data channels, on the answering side:
// ICE (controlled), DTLS 1.2, SCTP and DCEP. Sans-I/O: feed it received
// datagrams and the time, then poll its output (datagrams to send, events,
// and finally the next deadline) until it yields the deadline.
// Not thread-safe: the owner serialises calls.
class PeerConnection {
 public:
  struct Config {
    Certificate certificate;
    uint64_t statsIntervalMicros = 1'000'000;
    // A write is refused when everything buffered on all channels plus
    // the message would exceed this.
    size_t maxBufferedAmount = 131'072;
    // What we announce as a=max-message-size.
    uint64_t localMaxMessageSize = 262'144;
    IceAgent::Config ice;
    DtlsTransport::Config dtls;
    stun::RandomSource random;  // empty: the system's
    // Tests: sees each SCTP packet that DTLS delivered, before SCTP reads it
    // (called synchronously; must not call back into the connection).
    std::function<void(std::span<const uint8_t>)> onSctpPacket;
  };

  enum class IceConnectionState : uint8_t { new_, checking, connected, completed, disconnected, failed };

  struct Event {
    enum class Kind : uint8_t { connected, iceConnectionState, channelOpen, channelData, channelClose, stats };
    Kind kind = Kind::connected;
    IceConnectionState iceState = IceConnectionState::new_;
    uint16_t channel = 0;
    std::string label;
    std::vector<uint8_t> data;
    bool binary = true;
    // Statistics: the selected pair's remote address and round-trip time.
    std::optional<base::SocketAddress> selectedRemote;
    std::optional<uint64_t> rttMicros;
  };

  struct Deadline {
    uint64_t atMicros = 0;
  };
  using Output = std::variant<Transmit, Event, Deadline>;

  [[nodiscard]] static std::expected<std::unique_ptr<PeerConnection>, StackError> make(Config config);
  ~PeerConnection();

  // The first call answers the offer; later ones renegotiate on the same
  // connection (new ICE credentials restart ICE). Refuses an offer without
  // a data-channel section, ICE credentials or a fingerprint, with an
  // unknown setup value, or (later) with another fingerprint.
  [[nodiscard]] std::expected<SessionDescription, StackError> acceptOffer(const SessionDescription& offer,
                                                                          uint64_t nowMicros);
  void addLocalCandidate(const Candidate& candidate);
  void addRemoteCandidate(const Candidate& candidate);

  [[nodiscard]] bool accepts(const base::SocketAddress& source, const base::SocketAddress& destination,
                             std::span<const uint8_t> bytes) const;
  [[nodiscard]] std::expected<void, StackError> handleReceive(const base::SocketAddress& source,
                                                              const base::SocketAddress& destination,
                                                              std::span<const uint8_t> bytes, uint64_t nowMicros);
  [[nodiscard]] std::expected<void, StackError> handleTimeout(uint64_t nowMicros);
  [[nodiscard]] std::expected<Output, StackError> pollOutput();

  // One message on a channel: false when there is no room (nothing is
  // buffered then), an error for an unknown or closed channel or a message
  // over the peer's size limit.
  [[nodiscard]] std::expected<bool, StackError> write(uint16_t channel, std::span<const uint8_t> message,
                                                      bool binary = true);
  [[nodiscard]] std::optional<size_t> bufferedAmount(uint16_t channel) const;
  [[nodiscard]] bool hasChannel(uint16_t channel) const;
  void closeChannel(uint16_t channel);

  // Stops everything at once; nothing more is sent.
  void disconnect();
  [[nodiscard]] bool isAlive() const { return alive_; }
  // Why the connection ended, when it did.
  [[nodiscard]] const std::string& endReason() const { return endReason_; }
  // The fingerprint from the first offer (what the certificate must match).
  [[nodiscard]] const std::optional<Fingerprint>& remoteFingerprint() const { return remoteFingerprint_; }
  [[nodiscard]] Fingerprint localFingerprint() const { return config_.certificate.fingerprint(); }
  [[nodiscard]] const IceAgent& ice() const { return ice_; }

 private:
  explicit PeerConnection(Config config);
  void pump(uint64_t nowMicros);
  void end(std::string reason);
  void pushIceState(IceAgent::State state);

  Config config_;
  IceAgent ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::unique_ptr<SctpTransport> sctp_;
  std::optional<Fingerprint> remoteFingerprint_;
  std::optional<std::string> dataMid_;
  bool dtlsClient_ = false;
  bool connected_ = false;
  bool alive_ = true;
  std::string endReason_;
  uint64_t sessionId_ = 0;
  uint64_t answerVersion_ = 1;
  std::vector<Candidate> localCandidates_;
  uint64_t now_ = 0;
  uint64_t nextStats_ = 0;
  std::deque<Transmit> transmits_;
  std::deque<Event> events_;
};

}  // namespace halvern::browser_webrtc::stack
