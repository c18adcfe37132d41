#pragma once

#include <memory>

#include "peer-link/PeerLinkAddrChangeCallback.hpp"
#include "peer-net/AddressHints.hpp"
#include "peer-net/detail/AsyncQueue.hpp"

namespace halvern::peer_net {

// Turns the transport's address changes into hints on a stream that keeps
// only the newest unread value. Called on the transport's thread; it only
// pushes to the queue, which any thread may do.
class AddressWatcher final : public peer_link::PeerLinkAddrChangeCallback {
 public:
  explicit AddressWatcher(std::shared_ptr<detail::AsyncQueue<AddressHints>> continuation)
      : continuation_(std::move(continuation)) {}

  void onAddrChange(const peer_link::PeerLinkEndpointAddr& addr) override {
    (void)continuation_->push(AddressHints::fromAddress(addr));
  }

 private:
  std::shared_ptr<detail::AsyncQueue<AddressHints>> continuation_;
};

}  // namespace halvern::peer_net
