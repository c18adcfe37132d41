/*
 * Sends datagrams between two sockets on the loopback address and compares contents, order and
 * sender. One test receives through a callback driven by the io_context, the other reads the
 * descriptor directly after poll(). Both bind to port 0, so the kernel picks the port and the
 * peers learn it from localEndpoint().
 */
#include "base/linux/UdpSocket.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

namespace halvern::base {
namespace {

// Batches are sent in runs of equal size as one segmented send: whatever the
// mix of sizes, each datagram must arrive whole, alone and in order.
TEST(UdpSocketTest, BatchesArriveAsTheDatagramsGiven) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
  };
  // The last row holds 150 datagrams of 1237 bytes, 185,550 bytes in all, far more than one UDP
  // send can carry, so the batch has to be split.
  const Case cases[] = {
      {"one", {1200}},
      {"equal sizes", {1200, 1200, 1200, 1200}},
      {"a shorter one ends a run", {1200, 1200, 300, 1200, 1200}},
      {"a larger one starts a run", {76, 1444, 1444, 40}},
      {"all different", {900, 1100, 50, 1452, 1}},
      {"more than one chunk", std::vector<size_t>(150, 1237)},
  };
  boost::asio::io_context io;
  auto local = *parseSocketAddress("127.0.0.1:0");
  auto sender = *UdpSocket::bind(io, local, 0);
  auto receiver = *UdpSocket::bind(io, local, 1);
  std::vector<Bytes> got;
  receiver->start([&](UdpSocket&, const SocketAddress&, ByteView d) { got.emplace_back(d.begin(), d.end()); });

  // The counter runs on through datagrams and cases and wraps at 256. After 1200 bytes the next
  // datagram starts at 176, so swapped or merged neighbours show up as different contents.
  uint8_t seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    std::vector<Bytes> sent;
    for (size_t size : c.sizes) {
      Bytes d(size);
      for (auto& b : d) b = seed++;
      sent.push_back(std::move(d));
    }
    // The views borrow the bytes in sent, so they are taken only once it has stopped growing.
    std::vector<ByteView> views(sent.begin(), sent.end());
    EXPECT_EQ(sender->sendBatch(receiver->localEndpoint(), views), sent.size());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The callback runs inside run_for on this thread, so got needs no lock. A lost datagram ends
    // in a failed comparison after ten seconds instead of a hang.
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < until) {
      io.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, sent);
  }
  sender->close();
  receiver->close();
}

// Callers that poll the descriptor themselves read without the io_context
// running.
TEST(UdpSocketTest, PolledReceiveTakesOneDatagramWithoutWaiting) {
  boost::asio::io_context io;
  auto local = *parseSocketAddress("127.0.0.1:0");
  auto sender = *UdpSocket::bind(io, local);
  auto receiver = *UdpSocket::bind(io, local);
  ASSERT_TRUE(receiver->isOpen());
  ASSERT_GE(receiver->nativeHandle(), 0);
  EXPECT_NE(receiver->localEndpoint().port(), 0);
  EXPECT_TRUE(::fcntl(receiver->nativeHandle(), F_GETFD) & FD_CLOEXEC);

  std::array<uint8_t, 8> buffer{};
  auto nothing = receiver->receiveFrom(buffer);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().kind, SocketError::Kind::receive);
  // With nothing queued the call returns EAGAIN at once instead of blocking.
  EXPECT_EQ(nothing.error().code, EAGAIN);

  const Bytes datagram = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(sender->send(receiver->localEndpoint(), datagram));
  pollfd p{receiver->nativeHandle(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  auto got = receiver->receiveFrom(buffer);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->from, sender->localEndpoint());
  // Cut short to the buffer.
  EXPECT_EQ(got->length, buffer.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Bytes(datagram.begin(), datagram.begin() + 8));
  // The two bytes that did not fit, 9 and 10, are gone with their datagram and are not delivered
  // by the next read.
  EXPECT_FALSE(receiver->receiveFrom(buffer).has_value());

  receiver->close();
  EXPECT_FALSE(receiver->isOpen());
  EXPECT_EQ(receiver->nativeHandle(), -1);
  sender->close();
}

}  // namespace
}  // namespace halvern::base
