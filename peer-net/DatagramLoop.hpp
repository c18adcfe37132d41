#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>

#include "peer-net/CancelSignal.hpp"
#include "peer-net/DatagramConnection.hpp"
#include "peer-net/DatagramFailure.hpp"

namespace halvern::peer_net {

// The two loops over a DatagramConnection. They hold no lock and never
// throw the connection's failures: they report them.
struct DatagramLoop {
  using OnFailure = std::function<void(DatagramFailure, const NetError&)>;
  using Sleep = std::function<boost::asio::awaitable<bool>(uint64_t micros)>;
  // May fail; its failure ends the loop and is returned.
  using Handler = std::function<NetResult<void>(base::Bytes)>;

  // Reads until `cancel` fires, the connection is lost or the handler
  // fails. Reports the first failure of each run (and every loss), backing
  // off 10 ms, 20 ms, ... at most 1 s between failed reads. Cancellation is
  // checked before every read and after every backoff.
  [[nodiscard]] static boost::asio::awaitable<NetResult<void>> receive(DatagramConnection& connection,
                                                                        OnFailure onFailure, Sleep sleep,
                                                                        Handler handler, CancelSignal cancel);

  // One send: nothing when queued, else the failure's class (reported
  // when it is the first of a run).
  static std::optional<DatagramFailure> send(base::ByteView datagram, DatagramConnection& connection,
                                             DatagramFailureStreak& streak, const OnFailure& report);
};

}  // namespace halvern::peer_net
