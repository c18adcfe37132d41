/*
 * Drives datagram reads with retries, and performs single sends without any. Both classify
 * failures the same way, but the read loop keeps its own failure count while a send uses the
 * caller's streak, which therefore spans calls.
 */
#include "peer-net/DatagramLoop.hpp"

namespace halvern::peer_net {

boost::asio::awaitable<NetResult<void>> DatagramLoop::receive(DatagramConnection& connection, OnFailure onFailure,
                                                              Sleep sleep, Handler handler, CancelSignal cancel) {
  int64_t failures = 0;
  if (cancel.isCancelled()) co_return NetResult<void>{};
  while (true) {
    auto read = co_await connection.readDatagram();
    if (read) {
      // A handler failure is returned unchanged and is neither classified nor passed to onFailure.
      if (auto handled = handler(std::move(*read)); !handled) co_return handled;
      failures = 0;
      if (cancel.isCancelled()) co_return NetResult<void>{};
      continue;
    }
    // Once cancelled, a failed read counts as a loss whatever its error, so the loop ends without
    // a backoff.
    const DatagramFailure failure = cancel.isCancelled() ? DatagramFailure::connectionLost
                                                         : classifyDatagramFailure(read.error(), connection.closeReason());
    // The count now includes this failure, so the first pause is datagramBackoffMicros(1), 10 ms,
    // not the 5 ms of zero failures.
    const int64_t before = failures++;
    if ((before == 0 || failure == DatagramFailure::connectionLost) && onFailure) onFailure(failure, read.error());
    // A loss ends the loop with success; the caller learns of it only through onFailure.
    if (failure == DatagramFailure::connectionLost) co_return NetResult<void>{};
    (void)co_await sleep(datagramBackoffMicros(failures));
    if (cancel.isCancelled()) co_return NetResult<void>{};
  }
}

std::optional<DatagramFailure> DatagramLoop::send(base::ByteView datagram, DatagramConnection& connection,
                                                  DatagramFailureStreak& streak, const OnFailure& report) {
  auto sent = connection.sendDatagram(datagram);
  if (sent) {
    streak.succeed();
    return std::nullopt;
  }
  const DatagramFailure failure = classifyDatagramFailure(sent.error(), connection.closeReason());
  // fail() stands first so that the failure is counted even when report is empty. Nothing sleeps
  // here; spacing further sends is up to the caller.
  if (streak.fail() && report) report(failure, sent.error());
  return failure;
}

}  // namespace halvern::peer_net
