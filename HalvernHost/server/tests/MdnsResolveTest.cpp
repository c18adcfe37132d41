/*
 * Checks MdnsCandidates::resolve with look-ups that run at the same time. Each scripted name
 * answers after its own delay, and resolve passes the rewritten candidate lines to a callback as
 * answers arrive and returns them together at the end. At the time-out it stops the look-ups still
 * running and waits for them to finish. Everything runs on one thread, so the shared counters need
 * no lock.
 */
#include "HalvernHost/server/MdnsCandidates.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <map>

namespace halvern::halvern_host::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

const std::string kA = "0a1b2c3d-0000-4000-8000-00000000000a.local";
const std::string kB = "0a1b2c3d-0000-4000-8000-00000000000b.local";
const std::string kC = "0a1b2c3d-0000-4000-8000-00000000000c.local";
// The three candidates have different ports, so a delivered line shows which name it came from.
const std::string kSDP = "a=candidate:1 1 udp 9 " + kA + " 1000 typ host\r\na=candidate:2 1 udp 9 " + kB +
                         " 2000 typ host\r\na=candidate:3 1 udp 9 " + kC + " 3000 typ host\r\n";

// A resolver whose names answer after their own delays; a stop ends a
// look-up at once with nothing found.
struct Answers {
  // Each name maps to its delay and its addresses. Running look-ups refer to these entries, so the
  // map and this object must stay in place until they end, and a name without an entry throws.
  std::map<std::string, std::pair<std::chrono::milliseconds, std::vector<std::string>>> byName;
  int live = 0;
  int stopped = 0;
  MdnsCandidates::Resolver resolver() {
    return [this](std::string name,
                  std::shared_ptr<MdnsCandidates::LookUpStop> stop) -> asio::awaitable<std::vector<std::string>> {
      ++live;
      const auto& [delay, addresses] = byName.at(name);
      auto t = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, delay);
      // The handler shares ownership of the timer, so a stop finds it alive.
      stop->onStop([this, t] {
        ++stopped;
        t->cancel();
      });
      boost::system::error_code ec;
      // A cancelled wait sets ec instead of throwing, so the lines below still run and live is
      // counted down.
      co_await t->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // Removing the handler releases its hold on the timer and keeps a later stop from counting a
      // look-up that has already answered.
      stop->onStop(nullptr);
      --live;
      co_return ec ? std::vector<std::string>{} : addresses;
    };
  }
};

struct Outcome {
  std::vector<std::vector<std::string>> deliveries;
  std::optional<std::vector<std::string>> result;
  // Stays at -1 until resolve returns, so a value of 0 shows both that it returned and that no
  // look-up was still running.
  int liveAtReturn = -1;
};

// Runs one resolve to its end. result stays empty if resolve has not returned when the context
// stops.
Outcome run(Answers& answers, std::vector<std::string> names, std::chrono::milliseconds timeout) {
  asio::io_context io;
  Outcome out;
  // Plays the machine's own address, which must not be offered as the peer's.
  const std::set<std::string> local = {"192.0.2.50"};
  MdnsCandidates::Deliver deliver = [&](const std::vector<std::string>& c) { out.deliveries.push_back(c); };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        out.result = co_await MdnsCandidates::resolve(std::move(names), kSDP, answers.resolver(), timeout, local,
                                                      deliver);
        out.liveAtReturn = answers.live;
      },
      asio::detached);
  io.run_for(10s);  // bounded: a look-up left running would hold it for an hour
  return out;
}

TEST(MdnsResolveTest, NamesAreDeliveredAsTheyAnswer) {
  Answers answers;
  answers.byName[kA] = {60ms, {"fe80::9", "2001:db8::9"}};
  answers.byName[kB] = {10ms, {"192.0.2.50", "127.0.0.1", "198.51.100.2"}};
  answers.byName[kC] = {30ms, {"192.0.2.50"}};  // only this machine's own address
  const Outcome out = run(answers, {kA, kB, kC}, 1000ms);
  ASSERT_EQ(out.deliveries.size(), 2u);
  EXPECT_EQ(out.deliveries[0], std::vector<std::string>{"candidate:2 1 udp 9 198.51.100.2 2000 typ host"});
  EXPECT_EQ(out.deliveries[1], std::vector<std::string>{"candidate:1 1 udp 9 2001:db8::9 1000 typ host"});
  // The result follows the order of the answers, not the order in which the names were given.
  EXPECT_EQ(out.result, (std::vector<std::string>{"candidate:2 1 udp 9 198.51.100.2 2000 typ host",
                                                  "candidate:1 1 udp 9 2001:db8::9 1000 typ host"}));
}

TEST(MdnsResolveTest, NothingIsDeliveredAfterTheTimeOut) {
  Answers answers;
  answers.byName[kA] = {20ms, {"198.51.100.1"}};
  answers.byName[kB] = {1500ms, {"198.51.100.2"}};
  // The first name answers at 20 ms and is delivered. The second would need 1500 ms, so the limit
  // of 500 ms cuts it off and the result keeps one line.
  const Outcome out = run(answers, {kA, kB}, 500ms);
  ASSERT_EQ(out.deliveries.size(), 1u);
  EXPECT_EQ(out.result->size(), 1u);

  Answers silent;
  silent.byName[kA] = {200ms, {"198.51.100.1"}};
  const Outcome none = run(silent, {kA}, 50ms);
  EXPECT_TRUE(none.deliveries.empty());
  // A time-out with no answers gives an empty list, not a missing result.
  EXPECT_EQ(none.result, std::vector<std::string>{});
}

TEST(MdnsResolveTest, LookUpsStillRunningAtTheTimeOutAreStoppedBeforeItReturns) {
  Answers answers;
  answers.byName[kA] = {20ms, {"198.51.100.1"}};
  answers.byName[kB] = {std::chrono::hours(1), {"198.51.100.2"}};
  answers.byName[kC] = {std::chrono::hours(1), {"198.51.100.3"}};
  const Outcome out = run(answers, {kA, kB, kC}, 200ms);
  ASSERT_TRUE(out.result);
  // Asking the look-ups to stop is not enough: resolve must also wait until both have unwound, or
  // live would still be 2 here.
  EXPECT_EQ(out.liveAtReturn, 0);
  EXPECT_EQ(answers.stopped, 2);  // the answered one is never stopped
  EXPECT_EQ(out.deliveries.size(), 1u);

  Answers quick;  // every look-up answered: nothing is stopped
  quick.byName[kA] = {10ms, {"198.51.100.1"}};
  quick.byName[kB] = {20ms, {"198.51.100.2"}};
  const Outcome all = run(quick, {kA, kB}, 1000ms);
  EXPECT_EQ(all.liveAtReturn, 0);
  EXPECT_EQ(quick.stopped, 0);
  EXPECT_EQ(all.deliveries.size(), 2u);
}

}  // namespace
}  // namespace halvern::halvern_host::server
