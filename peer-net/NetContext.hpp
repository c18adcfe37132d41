#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <memory>

#include "peer-net/Sleeper.hpp"

namespace halvern::peer_net {

// Where peer networking runs its tasks and how its timers wait. The
// executor must be serial (an io_context run by one thread, or a strand):
// every task of this module resumes there, and transport callbacks are
// posted there from the transport's worker thread.
struct NetContext {
  boost::asio::any_io_executor executor;
  std::shared_ptr<Sleeper> sleeper;
  // The transport's datagram send-queue size per connection; binding sets
  // it from the endpoint's transport configuration.
  size_t datagramSendBuffer = size_t{1} << 20;
};

}  // namespace halvern::peer_net
