// Reading one datagram: one longer than the buffer is reported, not cut short.
#include "browser-webrtc/src/lib/detail/DatagramRead.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <vector>

#include "base/linux/UdpSocket.hpp"

namespace halvern::browser_webrtc {
namespace {

TEST(DatagramReadTest, ALongerDatagramIsReportedTruncated) {
  boost::asio::io_context io;  // only binds: the sockets are used directly
  auto receiver = base::UdpSocket::bind(io, *base::parseSocketAddress("127.0.0.1:0"));
  auto sender = base::UdpSocket::bind(io, *base::parseSocketAddress("127.0.0.1:0"));
  ASSERT_TRUE(receiver && sender);
  struct Case {
    size_t size;
    bool truncated;
  };
  // The host's buffer is 2048 bytes.
  const Case cases[] = {{0, false}, {100, false}, {2048, false}, {2049, true}, {3000, true}};
  std::vector<uint8_t> buffer(2048);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> datagram(c.size, 0x17);
    ASSERT_TRUE((*sender)->send((*receiver)->localEndpoint(), datagram));
    pollfd p{(*receiver)->nativeHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    const auto got = detail::readDatagram((*receiver)->nativeHandle(), buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->length, c.size);
    EXPECT_EQ(got->truncated, c.truncated);
    EXPECT_EQ(got->from, (*sender)->localEndpoint());
  }
  const auto empty = detail::readDatagram((*receiver)->nativeHandle(), buffer);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), EAGAIN);
}

}  // namespace
}  // namespace halvern::browser_webrtc
