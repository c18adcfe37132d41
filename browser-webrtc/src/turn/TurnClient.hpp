#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stun/Integrity.hpp"
#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"
#include "browser-webrtc/src/turn/TurnRecords.hpp"

namespace halvern::browser_webrtc {

enum class TurnState : uint8_t { Idle, Allocating, Allocated, Failed };

// What a datagram from the TURN server was.
struct TurnInput {
  enum class Kind : uint8_t {
    Data,     // a peer's payload: `peer`, at `offset` inside the datagram, `length` bytes
    Handled,  // a response was consumed
    NotTurn,  // nothing for the client
  };
  Kind kind = Kind::NotTurn;
  base::SocketAddress peer;
  size_t offset = 0;
  size_t length = 0;
};

// A TURN client over UDP with long-term credentials: one allocation, its
// permissions and channel bindings. It does no I/O and reads no clock: the
// owner feeds it datagrams from the server and the time (µs), sends what
// `pollTransmit` writes to `server()`, and wakes it at `nextTimeout`.
// Requests are retransmitted at 0, 0.5, 1.5, 3.5, 7.5 and 11.5 s and given
// up at 15.5 s; 401 and 438 answers re-issue a request with the learned
// realm and nonce at most 3 times. Not thread-safe: the owner serialises calls.
class TurnClient {
 public:
  struct Config {
    uint32_t requestedLifetimeSeconds = 600;
    size_t maxPermissions = 64;
    size_t maxChannels = 64;
    uint64_t idleDropMicros = 300'000'000;           // permissions and channels unused this long go
    uint64_t permissionRefreshMicros = 240'000'000;
    uint64_t channelRefreshMicros = 480'000'000;
    uint64_t failedRetryMicros = 30'000'000;         // after a CreatePermission or ChannelBind fails
    uint64_t defaultHalfLifetimeMicros = 300'000'000;  // when a success has no usable LIFETIME
    uint8_t maxSends = 6;
    uint8_t maxAuthRetries = 3;
    uint64_t initialRtoMicros = 500'000;
    uint64_t maxRtoMicros = 4'000'000;
  };

  struct Stats {
    uint64_t requestsSent = 0;    // retransmissions included
    uint64_t retransmissions = 0;
    uint64_t givenUp = 0;         // requests that got no answer
    uint64_t errorResponses = 0;
    uint64_t ignoredResponses = 0;  // integrity failed, unknown id or wrong sender
    uint64_t channelDataWrapped = 0;
    uint64_t sendIndicationsWrapped = 0;
    uint64_t payloadsReceived = 0;
  };

  // Channel numbers handed out, one per new peer, never reused.
  static constexpr uint16_t kFirstChannel = 0x4000;
  static constexpr uint16_t kChannelLimit = 0x5000;  // exclusive

  TurnClient(base::SocketAddress server, std::string username, std::string credential, uint64_t nowMicros,
             stun::RandomSource random = stun::systemRandom());
  TurnClient(base::SocketAddress server, std::string username, std::string credential, uint64_t nowMicros,
             stun::RandomSource random, Config config);

  // Advances the state machine and writes the next due request into
  // `buffer`; its length, or nothing when no request is due (or the due one
  // does not fit). Call again until it gives nothing.
  [[nodiscard]] std::optional<size_t> pollTransmit(uint64_t nowMicros, std::span<uint8_t> buffer);
  // When pollTransmit next has work; nothing when it has none.
  [[nodiscard]] std::optional<uint64_t> nextTimeout(uint64_t nowMicros) const;
  // A datagram that arrived from `from`. Only datagrams from `server()` are
  // considered; a response must also match a request's transaction id.
  [[nodiscard]] TurnInput handleInput(std::span<const uint8_t> datagram, const base::SocketAddress& from,
                                      uint64_t nowMicros);
  // Before each payload relayed to `peer`: keeps (or requests) its
  // permission and channel.
  void prepareSend(const base::SocketAddress& peer, uint64_t nowMicros);
  // The datagram to send to the server for `payload` to `peer`: ChannelData
  // once the peer's channel is bound, else a Send indication. Nothing unless
  // allocated or when it does not fit `out`.
  [[nodiscard]] std::optional<size_t> wrap(const base::SocketAddress& peer, std::span<const uint8_t> payload,
                                           std::span<uint8_t> out);
  // Queues a Refresh; lifetime 0 releases the allocation.
  void queueRefresh(uint32_t lifetimeSeconds, uint64_t nowMicros);

  [[nodiscard]] TurnState state() const { return state_; }
  [[nodiscard]] const base::SocketAddress& server() const { return server_; }
  [[nodiscard]] const std::string& username() const { return username_; }
  [[nodiscard]] const std::string& credential() const { return credential_; }
  [[nodiscard]] const std::optional<base::SocketAddress>& relayed() const { return relayed_; }
  [[nodiscard]] const std::optional<base::SocketAddress>& mapped() const { return mapped_; }
  [[nodiscard]] uint64_t lastActivity() const { return lastActivity_; }
  [[nodiscard]] uint64_t refreshAt() const { return refreshAt_; }
  [[nodiscard]] const std::vector<turn::Txn>& txns() const { return txns_; }
  [[nodiscard]] const std::vector<turn::Permission>& permissions() const { return permissions_; }
  [[nodiscard]] const std::vector<turn::Channel>& channels() const { return channels_; }
  [[nodiscard]] const std::optional<std::vector<uint8_t>>& realm() const { return realm_; }
  [[nodiscard]] const std::optional<std::vector<uint8_t>>& nonce() const { return nonce_; }
  [[nodiscard]] const stun::IntegrityKey& key() const { return key_; }
  [[nodiscard]] uint16_t nextChannel() const { return nextChannel_; }
  [[nodiscard]] const Stats& stats() const { return stats_; }
  [[nodiscard]] const Config& config() const { return config_; }

 private:
  void queueTxn(const turn::TxnKind& kind, uint64_t now);
  void failTxn(const turn::TxnKind& kind, uint16_t code, uint64_t now);
  void dropAllocationState();
  [[nodiscard]] bool pending(turn::TxnKind::Tag tag) const;
  [[nodiscard]] std::optional<size_t> writeRequest(const turn::Txn& txn, std::span<uint8_t> buffer) const;
  [[nodiscard]] TurnInput handleStun(const stun::Message& message, uint64_t now);
  void handleSuccess(const turn::Txn& txn, const stun::Message& message, uint64_t now);
  void handleError(turn::Txn txn, const stun::Message& message, uint64_t now);
  [[nodiscard]] uint64_t halfLifetime(const stun::Message& message) const;
  void stepAllocated(uint64_t now);
  turn::Permission* permissionFor(const base::IpAddress& ip);
  turn::Channel* channelFor(const base::SocketAddress& peer);

  Config config_;
  stun::RandomSource random_;
  std::string username_;
  std::string credential_;
  base::SocketAddress server_;
  TurnState state_ = TurnState::Idle;
  std::vector<turn::Txn> txns_;
  std::vector<turn::Permission> permissions_;
  std::vector<turn::Channel> channels_;
  std::optional<std::vector<uint8_t>> realm_;
  std::optional<std::vector<uint8_t>> nonce_;
  stun::IntegrityKey key_{};
  uint64_t refreshAt_ = 0;
  uint64_t lastActivity_ = 0;
  std::optional<base::SocketAddress> relayed_;
  std::optional<base::SocketAddress> mapped_;
  uint16_t nextChannel_ = kFirstChannel;
  Stats stats_;
};

}  // namespace halvern::browser_webrtc
