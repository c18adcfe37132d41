#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "peer-link/relay/RelayProtocol.hpp"

namespace halvern::peer_link::relay {

// The relay's forwarding logic, without sockets or clock: upgraded client
// connections come in by id with their bytes and the caller's time; the hub
// answers with bytes to write and connections to close.
//
// A client first gets a fresh challenge and must answer it with its
// Ed25519 public key and a signature over relayProofMessage(challenge);
// before that no frame of it is forwarded, and a wrong proof closes it.
// Proven clients send frames to destination keys; a frame for a key that is
// not connected is dropped and counted. When a client leaves, every client
// that sent to it hears "peer gone" for its key.
//
// Memory is bounded: the clients, the body of a frame, and per client the
// bytes handed out for writing that the caller has not yet reported
// written (sent()). A client over that bound is cut off, never buffered.
// Not thread-safe: one caller at a time.
class RelayHub {
 public:
  using ClientId = uint64_t;

  struct Config {
    size_t maxClients = 4096;
    size_t maxPayloadSize = 64 * 1024;     // forwarded bytes per frame
    size_t maxQueuedBytes = 512 * 1024;    // per client, written but not yet sent
    size_t maxPeersTracked = 256;          // per client, for "peer gone"
    uint64_t proofTimeoutMicros = 10'000'000;
    uint64_t keepAliveMicros = 10'000'000;  // ping after this long without a frame
    uint64_t idleTimeoutMicros = 30'000'000;
  };

  struct Stats {
    uint64_t framesForwarded = 0;
    uint64_t framesDropped = 0;      // for a key that is not connected
    uint64_t proofsRefused = 0;
    uint64_t clientsRefused = 0;     // over maxClients
    uint64_t clientsCutOff = 0;      // over maxQueuedBytes
    uint64_t clientsTimedOut = 0;    // no proof in time, or idle
    uint64_t badFrames = 0;
    size_t queuedBytes = 0;          // over all clients, now
    size_t peakQueuedBytes = 0;      // the most queuedBytes ever was
    size_t clients = 0;
  };

  struct Action {
    enum class Kind { write, close };
    Kind kind = Kind::write;
    ClientId client = 0;
    base::Bytes bytes;   // write: the bytes, in order per client
    std::string reason;  // close: for the log
    bool flush = false;  // close: after the queued writes (a refusal), not at once
  };

  // `random` fills a span with unpredictable bytes (the challenges).
  RelayHub(Config config, std::function<void(std::span<uint8_t>)> random);

  // A new upgraded connection; nothing when the hub is full (the caller
  // answers and closes it). Queues the challenge.
  [[nodiscard]] std::optional<ClientId> open(uint64_t nowMicros);
  void receive(ClientId client, base::ByteView bytes, uint64_t nowMicros);
  // The caller wrote `bytes` of the client's queued bytes to its socket.
  void sent(ClientId client, size_t bytes);
  // The connection is gone (closed by either side); no close action follows.
  void closed(ClientId client);

  [[nodiscard]] std::vector<Action> takeActions();
  [[nodiscard]] std::optional<uint64_t> nextDeadline() const;
  void handleTimeout(uint64_t nowMicros);

  [[nodiscard]] Stats stats() const;
  // The proven key of a client, if any.
  [[nodiscard]] std::optional<RelayKey> keyOf(ClientId client) const;

 private:
  struct Client {
    explicit Client(size_t maxBody) : reader(maxBody) {}
    RelayFrameReader reader;
    std::optional<RelayKey> key;
    base::Bytes challenge;
    uint64_t openedAt = 0;
    uint64_t lastReceive = 0;
    uint64_t lastPing = 0;
    size_t queued = 0;
    std::set<RelayKey> sentTo;
  };

  void write(ClientId id, Client& client, const RelayFrame& frame);
  void drop(ClientId id, std::string reason, bool tellPeers, bool flush = false);
  void handleFrame(ClientId id, Client& client, RelayFrame frame, uint64_t nowMicros);
  void prove(ClientId id, Client& client, const RelayFrame& frame);
  void forward(Client& from, const RelayFrame& frame);
  void closeCutOff();

  Config config_;
  std::function<void(std::span<uint8_t>)> random_;
  std::map<ClientId, Client> clients_;
  std::map<RelayKey, ClientId> byKey_;
  std::vector<Action> actions_;
  std::vector<ClientId> cutOff_;
  ClientId nextId_ = 1;
  Stats stats_;
};

}  // namespace halvern::peer_link::relay
