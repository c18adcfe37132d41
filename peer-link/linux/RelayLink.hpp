#pragma once

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkRelayConfig.hpp"
#include "peer-link/PeerLinkSecretKey.hpp"
#include "peer-link/linux/RelayClient.hpp"

namespace halvern::peer_link::detail {

// An endpoint's link to its home relay: it dials every relay of the set at
// once, keeps the first that admits it (the lowest-latency reachable one)
// and closes the rest; when the home relay is lost it races them again after
// a back-off that doubles from `minBackoffMicros` to `maxBackoffMicros` and
// starts over once a relay admits it.
//
// Lives on the worker's context; every member is called on that thread.
// The handlers run there too, with nothing of the endpoint held, and may
// call back into the link (send(), homeUrl()).
class RelayLink : public std::enable_shared_from_this<RelayLink> {
 public:
  struct Config {
    std::string trustFile;  // PEM roots for relay certificates; empty: the system's
    uint64_t minBackoffMicros = 250'000;
    uint64_t maxBackoffMicros = 30'000'000;
  };
  struct Handlers {
    std::function<void(const RelayKey& from, base::ByteView packet)> onPacket;
    // The home relay changed: its URL, or nothing while none admits us.
    std::function<void(const std::optional<std::string>& home)> onHomeChange;
  };

  [[nodiscard]] static std::shared_ptr<RelayLink> start(boost::asio::io_context& io, PeerLinkRelayMap relays,
                                                        const PeerLinkSecretKey& key, Config config,
                                                        Handlers handlers);

  // Drops the packet while no home relay admits us (QUIC retransmits).
  void send(const RelayKey& to, base::ByteView packet);
  [[nodiscard]] const std::optional<std::string>& homeUrl() const { return home_; }
  void close();

 private:
  RelayLink(boost::asio::io_context& io, PeerLinkRelayMap relays, const PeerLinkSecretKey& key, Config config,
            Handlers handlers);
  void race();
  void onResult(size_t index, uint64_t round, std::expected<void, std::string> result);
  void lost();

  boost::asio::io_context& io_;
  PeerLinkRelayMap relays_;
  PeerLinkSecretKey key_;
  Config config_;
  Handlers handlers_;
  boost::asio::steady_timer retry_;
  std::vector<std::shared_ptr<RelayClient>> attempts_;
  std::shared_ptr<RelayClient> homeClient_;
  std::optional<std::string> home_;
  uint64_t round_ = 0;
  size_t failures_ = 0;
  uint64_t backoffMicros_;
  bool closed_ = false;
};

}  // namespace halvern::peer_link::detail
