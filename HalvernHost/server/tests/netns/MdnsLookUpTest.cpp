/*
 * Runs mDNS look-ups over real sockets inside a private network. A small responder answers for one
 * name and stays silent for the other, and one coroutine does two direct look-ups and then a
 * resolution whose own time-out is much shorter than that of the look-up beneath it. Both sides
 * share a single io_context, so the counters need no locks. The coroutine closes the responder at
 * the end, which lets the context run out of work.
 */
#include "HalvernHost/server/MdnsCandidates.hpp"
#include "HalvernHost/server/tests/MdnsTestNames.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "test-support/ChildProcess.hpp"
#include "test-support/PrivateNetwork.hpp"

namespace halvern::halvern_host::server {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

const std::string kName = "0a1b2c3d-0000-4000-8000-00000000000a.local";
// Differs from kName in its last digit only, so the responder has to compare the whole name.
const std::string kSilent = "0a1b2c3d-0000-4000-8000-00000000000b.local";

using testing::encodedName;

// A responder on the multicast group of the namespace's loopback: it
// answers a query for kName, by unicast to the asking port, with one A and
// one AAAA record, and ignores every other name.
class Responder {
 public:
  explicit Responder(asio::io_context& io) : socket_(io) {
    socket_.open(udp::v4());
    // The option has to be set before bind() to have an effect on it; it lets other sockets share
    // port 5353, the mDNS port.
    socket_.set_option(asio::socket_base::reuse_address(true));
    socket_.bind({udp::v4(), 5353});
    socket_.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("224.0.0.251"),
                                                       asio::ip::make_address_v4("127.0.0.1")));
  }
  asio::awaitable<void> serve() {
    std::vector<uint8_t> buffer(2048);
    while (true) {
      udp::endpoint from;
      boost::system::error_code ec;
      const size_t n = co_await socket_.async_receive_from(asio::buffer(buffer), from,
                                                           asio::redirect_error(asio::use_awaitable, ec));
      // close() makes the waiting receive complete with an error, which ends the coroutine.
      if (ec) co_return;
      // Counted before the name is compared, so queries for the silent name are included.
      ++queries;
      const auto name = encodedName(kName);
      // The question's name starts after the 12-byte DNS header. The length check keeps bytes left
      // over from an earlier, longer packet out of the comparison.
      if (n < 12 + name.size() || !std::equal(name.begin(), name.end(), buffer.begin() + 12)) continue;
      std::vector<uint8_t> reply;
      const auto put = [&reply](std::initializer_list<uint8_t> bytes) {
        for (const uint8_t b : bytes) reply.push_back(b);
      };
      // Repeats the query's ID, marks an authoritative response (0x8400) and announces no
      // questions and two answers.
      put({buffer[0], buffer[1], 0x84, 0x00, 0, 0, 0, 2, 0, 0, 0, 0});
      for (const uint8_t b : name) reply.push_back(b);
      // Type 1 (A), class IN with the cache-flush bit, 120 s to live, then four address bytes:
      // 10.0.0.7.
      put({0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 10, 0, 0, 7});
      // 0xC0, 12 is a compression pointer to offset 12, where the first record's name stands. Type
      // 28 (AAAA) carries 16 bytes: fd00::7.
      put({0xC0, 12, 0, 28, 0x80, 1, 0, 0, 0, 120, 0, 16, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
      co_await socket_.async_send_to(asio::buffer(reply), from, asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  void close() { socket_.close(); }
  int queries = 0;

 private:
  udp::socket socket_;
};

TEST(MdnsLookUpTest, AOneShotQueryIsAnsweredByUnicastInsideAPrivateNetworkAndStoppedByTheResolution) {
  // Has to come before the sockets are opened, since a socket belongs to the network it was
  // created in.
  const auto error = test_support::enterPrivateNetwork();
  ASSERT_FALSE(error) << *error;
  const auto route = test_support::runShell("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo");
  ASSERT_TRUE(route.ok()) << route.output;

  asio::io_context io;
  Responder responder(io);
  asio::co_spawn(io, responder.serve(), asio::detached);
  std::optional<std::vector<std::string>> found, silent, resolved;
  int live = 0;
  int liveAtReturn = -1;
  // Real look-ups with a long time-out of their own, under a short overall one.
  MdnsCandidates::Resolver resolver = [&](std::string name, std::shared_ptr<MdnsCandidates::LookUpStop> stop)
      -> asio::awaitable<std::vector<std::string>> {
    // Goes up when a look-up starts and down only when it has finished, so a look-up still running
    // shows as 1.
    ++live;
    auto addresses = co_await MdnsCandidates::lookUp(std::move(name), 30s, std::move(stop));
    --live;
    co_return addresses;
  };
  const std::string sdp = "a=candidate:1 1 udp 9 " + kSilent + " 1000 typ host\r\n";
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        found = co_await MdnsCandidates::lookUp(kName, 1000ms);
        silent = co_await MdnsCandidates::lookUp(kSilent, 200ms);
        // Named, not temporaries of the awaited call (g++ 12 destroys those twice).
        std::vector<std::string> names{kSilent};
        std::set<std::string> local;
        MdnsCandidates::Deliver deliver;
        resolved = co_await MdnsCandidates::resolve(std::move(names), sdp, resolver, 200ms, std::move(local),
                                                    std::move(deliver));
        // Read as soon as resolve() returns: 0 means that it did not leave the stopped look-up
        // behind, although that had 30 s of its own.
        liveAtReturn = live;
        responder.close();
      },
      asio::detached);
  // An upper limit only. The waits inside add up to at most about 1.4 s, and the call returns once
  // no work is left.
  io.run_for(5s);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{"10.0.0.7", "fd00::7"}));
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->empty());
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->empty());
  EXPECT_EQ(liveAtReturn, 0);  // its socket was closed at the time-out
  // One query for kName and one for each of the two look-ups of kSilent, so an unanswered query is
  // not repeated.
  EXPECT_EQ(responder.queries, 3);
}

}  // namespace
}  // namespace halvern::halvern_host::server
