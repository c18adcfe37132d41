#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkError.hpp"
#include "peer-link/detail/StreamSendBuffer.hpp"

namespace halvern::peer_link::detail {

// Both halves of one stream as the connection tracks them.
struct StreamState {
  struct PendingWrite {
    base::Bytes data;
    size_t taken = 0;
    std::function<void(PeerLinkResult<void>)> done;
  };
  struct PendingRead {
    size_t n = 0;
    bool exact = false;
    std::function<void(PeerLinkResult<std::optional<base::Bytes>>)> done;
  };

  int64_t id = 0;
  bool canSend = false;
  bool canRecv = false;
  bool libraryClosed = false;  // the QUIC library forgot the stream

  // Send half.
  StreamSendBuffer buffer;
  uint64_t sentOffset = 0;
  std::deque<PendingWrite> writes;
  bool finRequested = false;  // finish() called (any thread)
  bool finQueued = false;     // applied on the worker, after earlier writes
  bool finSent = false;
  bool sendOver = false;    // finished and acknowledged, stopped or reset
  bool flowBlocked = false;  // waiting for the peer's MAX_STREAM_DATA
  bool stoppedByPeer = false;
  std::optional<uint64_t> stopCode;  // the peer's code, when the library tells it
  std::vector<std::function<void(PeerLinkResult<std::optional<uint64_t>>)>> stoppedWaiters;

  // Receive half.
  base::Bytes received;
  size_t readPos = 0;
  uint64_t consumed = 0;  // bytes handed to readers
  uint64_t granted = 0;   // receive credit given to the peer (stream offset)
  bool finReceived = false;
  bool readStopped = false;
  std::optional<uint64_t> resetCode;  // the peer's RESET_STREAM
  std::deque<PendingRead> reads;

  [[nodiscard]] size_t available() const { return received.size() - readPos; }
};

}  // namespace halvern::peer_link::detail
