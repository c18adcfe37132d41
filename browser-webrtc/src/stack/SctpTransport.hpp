#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "browser-webrtc/src/stack/StackError.hpp"

struct socket;
union sctp_sockstore;
struct sctp_rcvinfo;

namespace halvern::browser_webrtc::stack {

// SCTP over DTLS (RFC 8261) with usrsctp in AF_CONN mode, and the data
// channels on top (RFC 8831, DCEP RFC 8832).
//
// usrsctp is process-global and runs without threads of its own: its
// callbacks may fire on whichever thread is inside usrsctp, for any
// association, so they only queue into the owning transport's queues
// under `queueMutex_`; one global mutex serialises its timers. Everything
// else runs on the caller's thread. Not copyable; the object's address is
// the association's AF_CONN address.
class SctpTransport {
 public:
  struct Config {
    uint16_t localPort = 5000;
    uint16_t remotePort = 5000;
    // The peer's a=max-message-size: larger messages are refused. 0 = no limit.
    uint64_t remoteMaxMessageSize = 65536;
    // Our a=max-message-size: a larger incoming message is dropped whole
    // rather than collected. 0 = no limit.
    uint64_t localMaxMessageSize = 262'144;
    // usrsctp's send and receive buffers.
    int bufferBytes = 1 << 21;
  };

  struct Event {
    enum class Kind : uint8_t { connected, channelOpen, channelData, channelClose, closed };
    Kind kind = Kind::connected;
    uint16_t channel = 0;
    std::string label;
    std::vector<uint8_t> data;
    bool binary = true;
  };

  // Reliability as DCEP expresses it.
  struct ChannelOptions {
    bool ordered = true;
    std::optional<uint32_t> maxRetransmits;
    std::optional<uint32_t> maxPacketLifeTimeMs;
  };

  [[nodiscard]] static std::expected<std::unique_ptr<SctpTransport>, StackError> make(Config config);
  ~SctpTransport();
  SctpTransport(const SctpTransport&) = delete;
  SctpTransport& operator=(const SctpTransport&) = delete;

  // Sends INIT; both sides do, and SCTP resolves the collision.
  [[nodiscard]] std::expected<void, StackError> start();
  // One SCTP packet that DTLS delivered.
  void handlePacket(std::span<const uint8_t> packet);
  void handleTimeout(uint64_t nowMicros);
  [[nodiscard]] std::optional<uint64_t> nextTimeout(uint64_t nowMicros) const;
  // usrsctp's timers for every association in the process (closed ones
  // are freed by them too); handleTimeout calls it.
  static void advanceTimers(uint64_t nowMicros);

  // SCTP packets for DTLS, and what happened, oldest first.
  [[nodiscard]] std::optional<std::vector<uint8_t>> pollPacket();
  [[nodiscard]] std::optional<Event> pollEvent();

  // Opens a channel on stream `id` with DCEP (the browser side opens ours).
  [[nodiscard]] std::expected<void, StackError> openChannel(uint16_t id, const std::string& label,
                                                            ChannelOptions options);
  // One message on an open channel. Empty messages go as the empty PPIDs.
  [[nodiscard]] std::expected<void, StackError> send(uint16_t id, std::span<const uint8_t> message, bool binary);
  // Resets the outgoing stream; the channel closes when the peer resets its side.
  void closeChannel(uint16_t id);

  [[nodiscard]] bool isOpen(uint16_t id) const;
  [[nodiscard]] std::optional<std::string> label(uint16_t id) const;
  // Bytes of the channel's messages not yet acknowledged by the peer.
  [[nodiscard]] std::optional<size_t> bufferedAmount(uint16_t id) const;
  [[nodiscard]] size_t totalBuffered() const;
  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  struct Channel {
    std::string label;
    ChannelOptions options;
    bool open = false;
    bool closing = false;
    std::deque<std::pair<std::vector<uint8_t>, uint32_t>> pending;  // message, PPID
    size_t pendingBytes = 0;
    size_t inSctp = 0;  // handed to usrsctp, not yet acknowledged
    std::vector<uint8_t> partial;  // a message arriving in fragments
    bool discarding = false;       // the message arriving now outgrew localMaxMessageSize
  };
  struct Received {
    uint16_t stream = 0;
    uint32_t ppid = 0;
    bool complete = true;
    bool notification = false;
    std::vector<uint8_t> data;
  };

  explicit SctpTransport(Config config) : config_(config) {}
  void process();
  void onMessage(Received& message);
  void onNotification(std::span<const uint8_t> data);
  void resetIncoming(std::span<const uint16_t> streams);
  void markClosed();
  void fixPathMtu();
  [[nodiscard]] bool sendNow(uint16_t id, const Channel& channel, std::span<const uint8_t> data, uint32_t ppid);
  void flushPending();
  void settleAcknowledged();
  void resetOutgoing(uint16_t id);

  static int onReceive(struct socket* sock, union sctp_sockstore address, void* data, size_t length,
                       struct sctp_rcvinfo info, int flags, void* self) noexcept;
  static int onSendSpace(struct socket* sock, uint32_t free, void* self) noexcept;
  static int onOutput(void* address, void* buffer, size_t length, uint8_t tos, uint8_t setDf) noexcept;

  Config config_;
  struct socket* socket_ = nullptr;
  bool connected_ = false;
  bool closed_ = false;
  std::map<uint16_t, Channel> channels_;
  std::deque<Event> events_;

  // Filled by usrsctp's callbacks.
  mutable std::mutex queueMutex_;
  std::deque<std::vector<uint8_t>> packets_;
  std::deque<Received> received_;

  // Acknowledgement accounting: bytes handed over in order, and how many
  // of them usrsctp has released (from its send-space callback).
  int sendBufferSize_ = 0;
  std::atomic<uint64_t> handedOver_{0};
  std::atomic<uint64_t> released_{0};
  uint64_t settled_ = 0;
  std::deque<std::pair<uint16_t, size_t>> inFlight_;
};

}  // namespace halvern::browser_webrtc::stack
