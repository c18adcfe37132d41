#include "base/linux/UdpSocket.hpp"

#include <gtest/gtest.h>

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
    std::vector<ByteView> views(sent.begin(), sent.end());
    EXPECT_EQ(sender->sendBatch(receiver->localEndpoint(), views), sent.size());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < until) {
      io.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, sent);
  }
  sender->close();
  receiver->close();
}

}  // namespace
}  // namespace halvern::base
