#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "peer-net/HalvernSession.hpp"
#include "peer-net/NetError.hpp"
#include "viewer-protocol/PreviewImage.hpp"
#include "viewer-protocol/TicketScope.hpp"

namespace halvern::peer_net {

// The viewer's end of a preview connection: asks for stills and reads
// them. Releasing it does not close the connection; close() or cancel()
// does.
class PreviewLink {
 public:
  // Unknown or stale messages passed over while waiting for one still.
  static constexpr int maxSkipped = 8;
  static constexpr uint64_t goodbyeBoundMicros = 1'000'000;
  // The largest still frame body.
  static constexpr int64_t maxStillFrame = 60'000;

  PreviewLink(std::shared_ptr<HalvernSession> session, uint32_t nextSeq)
      : session_(std::move(session)), nextSeq_(nextSeq) {}

  // The next still (any status); the session is left to its owner on failure.
  [[nodiscard]] boost::asio::awaitable<NetResult<viewer_protocol::PreviewImage>> request(int64_t maxWidth,
                                                                                        int64_t maxHeight);
  // Says goodbye, waits at most goodbyeBoundMicros for the Mac to take it,
  // and closes with "user". Never fails.
  [[nodiscard]] boost::asio::awaitable<void> close();
  void cancel();

  [[nodiscard]] const std::shared_ptr<HalvernSession>& session() const { return session_; }
  [[nodiscard]] uint32_t nextSeq() const;

  // The scope a ticket's claims name; nothing when they cannot be read.
  [[nodiscard]] static std::optional<viewer_protocol::TicketScope> scopeOfTicket(std::string_view ticket);
  // Waits for the still answering `seq` on the session's control stream.
  [[nodiscard]] static boost::asio::awaitable<NetResult<viewer_protocol::PreviewImage>> readStill(
      HalvernSession& session, uint32_t seq);

 private:
  std::shared_ptr<HalvernSession> session_;
  mutable std::mutex mutex_;
  uint32_t nextSeq_;
};

}  // namespace halvern::peer_net
