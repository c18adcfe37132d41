// Resolving an offer's multicast-DNS candidates: the concurrent look-ups
// with their overall time-out, and one multicast-DNS look-up.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <random>

#include "HalvernHost/server/LocalAddresses.hpp"
#include "HalvernHost/server/MdnsCandidates.hpp"
#include "HalvernHost/server/MdnsMessage.hpp"

namespace halvern::halvern_host::server::MdnsCandidates {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Shared by the look-ups of one resolution; used on its strand only.
struct Collection {
  // The executor passed in has to be a strand already, since nothing here has a lock. resolve()
  // makes it, and both timers are bound to it so that their completions run there too.
  explicit Collection(asio::any_io_executor s) : strand(s), timer(strand), idle(strand) {}
  asio::any_io_executor strand;
  asio::steady_timer timer;
  asio::steady_timer idle;  // waited on while stopped look-ups end
  // Look-ups that came back before `done` was set; late ones are not counted.
  size_t taken = 0;
  bool done = false;
  // Keyed by position in the list of names, so a name given twice keeps two separate entries.
  std::map<size_t, std::shared_ptr<LookUpStop>> running;
  std::vector<std::string> delivered;
};

// Takes a look-up off the running list when its coroutine frame goes.
struct Running {
  std::shared_ptr<Collection> state;
  size_t index;
  // Runs however the look-up's coroutine ends, also on an early return. The last one out cancels
  // `idle`, which wakes collect() if it is waiting there; with no waiter the cancel does nothing.
  ~Running() {
    state->running.erase(index);
    if (state->running.empty()) state->idle.cancel();
  }
};

// Drops loopback addresses and those in `local`, comparing canonical texts, so `local` must hold
// canonical texts as well. A text that has no canonical form is kept, and the order stays as it
// was.
std::vector<std::string> usable(const std::vector<std::string>& addresses, const std::set<std::string>& local) {
  std::vector<std::string> kept;
  for (const std::string& a : addresses) {
    const auto canonical = canonicalAddress(a);
    if (canonical && (*canonical == "::1" || canonical->starts_with("127.") || local.contains(*canonical))) continue;
    kept.push_back(a);
  }
  return kept;
}

// Starts one look-up per name, then sleeps on `timer` until the last look-up cancels it or the
// time runs out. Whatever still runs is stopped and waited for, so no look-up outlives the call.
// Candidates come back in the order the look-ups finished, not in the order of the names.
asio::awaitable<std::vector<std::string>> collect(std::vector<std::string> names, std::string sdp, Resolver resolver,
                                                  std::chrono::milliseconds timeout, std::set<std::string> local,
                                                  Deliver deliver) {
  auto state = std::make_shared<Collection>(co_await asio::this_coro::executor);
  const size_t count = names.size();
  for (size_t index = 0; index < count; ++index) {
    auto stop = std::make_shared<LookUpStop>();
    // Entered before the coroutine is spawned, so that a look-up that has not begun yet is also
    // stopped and waited for.
    state->running.emplace(index, stop);
    asio::co_spawn(
        state->strand,
        [state, index, stop, name = names[index], sdp, resolver, local, deliver,
         count]() -> asio::awaitable<void> {
          const Running running{state, index};
          const std::vector<std::string> found = co_await resolver(name, stop);
          // Past the time-out a result is thrown away: it must not reach `deliver` once collect()
          // has moved on.
          if (state->done) co_return;
          ++state->taken;
          if (const auto address = preferredAddress(usable(found, local))) {
            const std::vector<std::string> candidates = rewrite(sdp, name, *address);
            // Candidates go out at once, while slower look-ups still run, and are also gathered
            // for the return value. A caller that uses both ways sees each of them twice.
            if (deliver) deliver(candidates);
            state->delivered.insert(state->delivered.end(), candidates.begin(), candidates.end());
          }
          // A name without a usable address counts too. With three names, the third look-up to
          // finish brings `taken` to 3 and ends the wait early.
          if (state->taken == count) {
            state->done = true;
            state->timer.cancel();
          }
        },
        asio::detached);
  }
  boost::system::error_code ec;
  // With no names nothing would ever cancel the timer, and the wait would last for the whole
  // time-out.
  if (count > 0) {
    state->timer.expires_after(timeout);
    // Being cancelled is the normal end of this wait; redirect_error puts it in `ec` instead of
    // throwing. `ec` is not read, as both outcomes continue the same way.
    co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  state->done = true;
  // Copied: a stop may end its look-up at once, which edits the list.
  std::vector<std::shared_ptr<LookUpStop>> stops;
  for (const auto& [index, stop] : state->running) stops.push_back(stop);
  for (const auto& stop : stops) stop->stop();
  if (!state->running.empty()) {
    // A timer that never expires serves as a signal, set off by the last Running. The check above
    // and the start of the wait happen in one turn on the strand, so the cancel cannot slip in
    // between.
    state->idle.expires_at(asio::steady_timer::time_point::max());
    co_await state->idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::move(state->delivered);
}

}  // namespace

// Holds one action at a time: a later call replaces the earlier one, and a null function clears
// it. After stop() the action runs at once, so a look-up that registers late is still stopped.
void LookUpStop::onStop(std::function<void()> action) {
  if (stopped_) {
    if (action) action();
    return;
  }
  action_ = std::move(action);
}

void LookUpStop::stop() {
  if (stopped_) return;
  // Set before the action runs, so a nested stop() returns at once and the action runs no more
  // than once.
  stopped_ = true;
  if (auto action = std::move(action_)) action();
}

asio::awaitable<std::vector<std::string>> resolve(std::vector<std::string> names, std::string sdp, Resolver resolver,
                                                  std::chrono::milliseconds timeout, std::set<std::string> local,
                                                  Deliver deliver) {
  auto executor = co_await asio::this_coro::executor;
  // Each call gets a strand of its own, which keeps its look-ups from running at the same time
  // even on an executor with several threads.
  auto strand = asio::make_strand(executor);
  co_return co_await asio::co_spawn(strand,
                                    collect(std::move(names), std::move(sdp), std::move(resolver), timeout,
                                            std::move(local), std::move(deliver)),
                                    asio::use_awaitable);
}

// Sends one query and reads packets until one yields an address, the time runs out, `stop` fires
// or the socket fails. These failures give an empty list, not an error.
asio::awaitable<std::vector<std::string>> lookUp(std::string name, std::chrono::milliseconds timeout,
                                                 std::shared_ptr<LookUpStop> stop) {
  // One generator per thread, seeded at first use, needs no lock. The cast keeps the low 16 bits,
  // the width of a DNS id.
  static thread_local std::mt19937 random{std::random_device{}()};
  const auto id = static_cast<uint16_t>(random());
  const auto query = MdnsMessage::query(name, id);
  if (!query) co_return std::vector<std::string>{};
  auto executor = co_await asio::this_coro::executor;
  // Shared because the stop action and the deadline handler each hold the socket and may run after
  // this coroutine has ended.
  auto socket = std::make_shared<udp::socket>(executor);
  boost::system::error_code ec;
  socket->open(udp::v4(), ec);
  if (ec) co_return std::vector<std::string>{};
  if (stop) {
    stop->onStop([socket] {
      // stop() may be called from elsewhere, so the socket is touched only on its own executor.
      // Cancelling ends a pending receive with an error, which leaves the loop below.
      asio::dispatch(socket->get_executor(), [socket] {
        boost::system::error_code ignored;
        socket->cancel(ignored);
        socket->close(ignored);
      });
    });
  }
  socket->set_option(asio::ip::multicast::hops(255), ec);
  // This overwrites `ec`, so a refused hop setting does not end the look-up; only a failed bind
  // does.
  socket->bind({udp::v4(), 0}, ec);  // not 5353: a one-shot query, answered by unicast
  if (ec) co_return std::vector<std::string>{};
  const udp::endpoint group(asio::ip::make_address_v4("224.0.0.251"), 5353);
  co_await socket->async_send_to(asio::buffer(*query), group, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::vector<std::string>{};

  // Started after the send, so `timeout` covers only the wait for answers.
  asio::steady_timer deadline(executor, timeout);
  deadline.async_wait([socket](const boost::system::error_code& e) {
    // No error means the time really ran out; a cancelled wait leaves the socket alone.
    if (!e) {
      boost::system::error_code ignored;
      socket->cancel(ignored);
    }
  });
  std::vector<std::string> found;
  std::vector<uint8_t> buffer(MdnsMessage::maxBytes);
  // A packet without an address for this name, such as another host's answer, only leads to the
  // next read.
  while (found.empty()) {
    udp::endpoint from;
    const size_t n =
        co_await socket->async_receive_from(asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
    // The time-out and a stop both arrive here as an error and end the look-up with an empty list.
    if (ec) break;
    for (std::string& text : MdnsMessage::addresses({buffer.data(), n}, name)) {
      auto canonical = canonicalAddress(text);
      if (canonical && std::find(found.begin(), found.end(), *canonical) == found.end()) {
        found.push_back(std::move(*canonical));
      }
    }
  }
  deadline.cancel();
  // Lets go of the socket held by the action, so a later stop() has nothing left to do here.
  if (stop) stop->onStop(nullptr);
  socket->close(ec);  // the first answer wins: later ones are not read
  co_return found;
}

}  // namespace halvern::halvern_host::server::MdnsCandidates
