#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "peer-net/HalvernSession.hpp"

namespace halvern::peer_net {

// Lets the viewer side call off a connection attempt in flight. It goes
// from open to cancelled once, by cancel() or by a refusing mayProceed.
// mayProceed is asked once per attached connection, outside the lock, on
// any thread; closing a connection also happens outside the lock.
class HandshakeHandle {
 public:
  explicit HandshakeHandle(std::function<bool()> mayProceed = {}) : mayProceed_(std::move(mayProceed)) {}

  void cancel();
  [[nodiscard]] bool isCancelled() const;
  // Called by the connecting operations once they hold a session: false
  // when cancelled (nothing closed), or when mayProceed refused (the
  // session is then closed with "user").
  [[nodiscard]] bool attach(std::shared_ptr<HalvernSession> session);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<HalvernSession> session_;
  bool cancelled_ = false;
  std::function<bool()> mayProceed_;
};

}  // namespace halvern::peer_net
