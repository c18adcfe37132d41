/*
 * Keeps an endpoint attached to one relay out of several. A race connects to the relays in
 * parallel, the first to admit us becomes home and the others are closed; losing it drops the
 * whole set and schedules a new race after a growing delay. round_ ties callbacks to their race,
 * so results from an earlier one are ignored.
 */
#include "peer-link/linux/RelayLink.hpp"

#include <algorithm>
#include <chrono>

namespace halvern::peer_link::detail {

std::shared_ptr<RelayLink> RelayLink::start(boost::asio::io_context& io, PeerLinkRelayMap relays,
                                            const PeerLinkSecretKey& key, Config config, Handlers handlers) {
  std::shared_ptr<RelayLink> link(new RelayLink(io, std::move(relays), key, std::move(config), std::move(handlers)));
  // Cannot move into the constructor: weak_from_this() is empty until a shared_ptr owns the link.
  link->race();
  return link;
}

RelayLink::RelayLink(boost::asio::io_context& io, PeerLinkRelayMap relays, const PeerLinkSecretKey& key,
                     Config config, Handlers handlers)
    : io_(io), relays_(std::move(relays)), key_(key), config_(std::move(config)), handlers_(std::move(handlers)),
      retry_(io), backoffMicros_(config_.minBackoffMicros) {}

void RelayLink::race() {
  if (closed_) return;
  const uint64_t round = ++round_;
  failures_ = 0;
  attempts_.clear();
  // The link owns the clients and they own these callbacks, so a strong capture would form a
  // cycle.
  std::weak_ptr<RelayLink> weak = weak_from_this();
  for (size_t i = 0; i < relays_.relays().size(); ++i) {
    RelayClient::Handlers handlers;
    handlers.onReceive = [weak](const RelayKey& from, base::ByteView packet) {
      auto self = weak.lock();
      if (self && self->handlers_.onPacket) self->handlers_.onPacket(from, packet);
    };
    handlers.onClosed = [weak, round](const std::string&) {
      auto self = weak.lock();
      if (self && self->round_ == round) self->lost();
    };
    auto client = RelayClient::create(io_, {relays_.relays()[i].url, config_.trustFile}, key_, std::move(handlers));
    attempts_.push_back(client);
    // connect() can report before it returns, so the client must already be in attempts_, which
    // onResult() counts and indexes.
    client->connect([weak, i, round](std::expected<void, std::string> result) {
      if (auto self = weak.lock()) self->onResult(i, round, std::move(result));
    });
  }
}

void RelayLink::onResult(size_t index, uint64_t round, std::expected<void, std::string> result) {
  if (closed_ || round != round_) return;
  if (!result) {
    if (++failures_ == attempts_.size() && !homeClient_) lost();
    return;
  }
  if (homeClient_) {
    // A slower relay of the same race: not needed.
    attempts_[index]->close();
    return;
  }
  homeClient_ = attempts_[index];
  for (size_t i = 0; i < attempts_.size(); ++i) {
    if (i != index) attempts_[i]->close();
  }
  // Reset on admission only, so failed races in a row keep lengthening the wait.
  backoffMicros_ = config_.minBackoffMicros;
  home_ = relays_.relays()[index].url;
  if (handlers_.onHomeChange) handlers_.onHomeChange(home_);
}

void RelayLink::lost() {
  if (closed_) return;
  const bool hadHome = home_.has_value();
  homeClient_.reset();
  home_.reset();
  ++round_;  // late results of the old race are ignored
  for (auto& attempt : attempts_) attempt->close();
  attempts_.clear();
  retry_.expires_after(std::chrono::microseconds(backoffMicros_));
  // Doubles up to the maximum: with a minimum of 1 s and a maximum of 5 s the waits are 1, 2, 4,
  // 5, 5.
  backoffMicros_ = std::min(backoffMicros_ * 2, config_.maxBackoffMicros);
  retry_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!ec && self) self->race();
  });
  // Told only when a home was lost, and after home_ is cleared and the retry is set; a race that
  // never found one stays silent.
  if (hadHome && handlers_.onHomeChange) handlers_.onHomeChange(std::nullopt);
}

void RelayLink::send(const RelayKey& to, base::ByteView packet) {
  // Without a home the packet is dropped, not kept for the next one.
  if (homeClient_) homeClient_->send(to, packet);
}

void RelayLink::close() {
  if (closed_) return;
  // Set first, because a retry that has already expired can no longer be cancelled; race() then
  // sees closed_ and returns.
  closed_ = true;
  retry_.cancel();
  for (auto& attempt : attempts_) attempt->close();
  attempts_.clear();
  homeClient_.reset();
  home_.reset();
  handlers_ = {};
}

}  // namespace halvern::peer_link::detail
