/*
 * Tests a connection that turns a socket's byte stream into whole frames and writes frames back.
 * The fixture makes a socket pair, gives one end to the connection and keeps the other as the
 * peer, written and read with plain system calls. Received bodies and the number of close calls
 * are collected by callbacks and polled by the test. Nothing is delivered until start() is called,
 * and the close callback is expected exactly once, whichever side ends the connection.
 */
#include "HostControl/FramedConnection.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>

#include "HostControl/tests/HostControlTestSupport.hpp"

namespace halvern::host_control {
namespace {

using testing::eventually;

// Writes the length big-endian and fills the body with one repeated byte. A size of 200,000 gives
// the header 00 03 0D 40.
base::Bytes framed(size_t bodySize, uint8_t fill) {
  base::Bytes out{static_cast<uint8_t>(bodySize >> 24), static_cast<uint8_t>(bodySize >> 16),
                  static_cast<uint8_t>(bodySize >> 8), static_cast<uint8_t>(bodySize)};
  out.resize(4 + bodySize, fill);
  return out;
}

// One end of a socket pair wrapped in a connection; the test holds the other.
class FramedConnectionTest : public ::testing::Test {
 protected:
  // The config is read here, so a test that needs other settings must change it before this runs.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[1];
    connection = FramedConnection::create(
        io.io(), fds[0],
        [this](base::Bytes body) {
          std::lock_guard lock(mutex);
          frames.push_back(std::move(body));
        },
        [this] { ++closes; }, config);
  }
  // A negative peer means the test has closed it already; closing the number twice could hit a
  // descriptor that has since been reused.
  void TearDown() override {
    if (peer >= 0) ::close(peer);
  }
  void write(const base::Bytes& bytes) { ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // Takes the same lock as the frame callback, which appends from outside the test's thread.
  size_t frameCount() {
    std::lock_guard lock(mutex);
    return frames.size();
  }

  FramedConnection::Config config;
  testing::IoThread io;
  int peer = -1;
  std::shared_ptr<FramedConnection> connection;
  std::mutex mutex;
  std::vector<base::Bytes> frames;
  std::atomic<int> closes{0};
};

TEST_F(FramedConnectionTest, CutsFramesInArrivalOrder) {
  connection->start();
  base::Bytes two = framed(3, 'a');
  const base::Bytes second = framed(2, 'b');
  two.insert(two.end(), second.begin(), second.end());
  write(two);
  ASSERT_TRUE(eventually([&] { return frameCount() == 2; }));
  EXPECT_EQ(frames[0], base::Bytes(3, 'a'));
  EXPECT_EQ(frames[1], base::Bytes(2, 'b'));
  const base::Bytes split = framed(10, 'c');
  // The first part holds the header and two of ten body bytes, so the connection must keep the
  // remainder until the second write.
  write(base::Bytes(split.begin(), split.begin() + 6));
  write(base::Bytes(split.begin() + 6, split.end()));
  ASSERT_TRUE(eventually([&] { return frameCount() == 3; }));
  EXPECT_EQ(frames[2], base::Bytes(10, 'c'));
  EXPECT_EQ(closes, 0);
}

TEST_F(FramedConnectionTest, OversizedHeaderClosesAtOnce) {
  connection->start();
  // No body follows; the announced 262,145 bytes are enough to end the connection.
  write(base::Bytes{0x00, 0x04, 0x00, 0x01});
  ASSERT_TRUE(eventually([&] { return closes == 1; }));
  EXPECT_EQ(frameCount(), 0u);
  char byte;
  EXPECT_EQ(::read(peer, &byte, 1), 0);  // our end is closed
}

TEST_F(FramedConnectionTest, ClosesOnceAndDeliversWhatWasSentBeforeTheClose) {
  connection->start();
  const base::Bytes big = framed(200'000, 'z');
  connection->send(big);
  // Closing lets what is already queued go out first, and the second call has no effect.
  connection->close();
  connection->close();
  connection->send(framed(1, 'x'));  // after the close: dropped
  base::Bytes received;
  uint8_t buffer[65536];
  // The read returns 0 only when the connection's end is closed, so leaving the loop also shows
  // that the close followed the data.
  for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
  // Equality also rules out the frame sent after the close.
  EXPECT_EQ(received, big);
  EXPECT_TRUE(eventually([&] { return closes == 1; }));
  ::close(peer);  // a close seen by the reader after ours changes nothing
  peer = -1;
  EXPECT_EQ(closes, 1);
}

TEST_F(FramedConnectionTest, PeerClosingEndsTheConnection) {
  connection->start();
  ::close(peer);
  peer = -1;
  EXPECT_TRUE(eventually([&] { return closes == 1; }));
}

// A peer that stops reading is dropped once its socket stayed full for the
// write time-out.
TEST_F(FramedConnectionTest, StuckPeerIsDroppedAfterTheWriteTimeout) {
  // Rebuilds the fixture by hand, because the connection made by the first SetUp already took the
  // default time-out.
  TearDown();
  config.writeTimeout = std::chrono::milliseconds(200);
  SetUp();
  connection->start();
  int size = 4096;
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  const auto start = std::chrono::steady_clock::now();
  // Four million bytes are far more than the socket holds, and the peer never reads, so the write
  // has to stall.
  connection->send(framed(4'000'000, 'q'));
  ASSERT_TRUE(eventually([&] { return closes == 1; }, std::chrono::seconds(5)));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The clock started before the send, so the measured time cannot be shorter than the time-out.
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
}

// Frames that span many full read blocks, all buffered before the start.
TEST_F(FramedConnectionTest, FramesAcrossFullReadBlocks) {
  base::Bytes many;
  for (int i = 0; i < 20; ++i) {
    const base::Bytes f = framed(4092, static_cast<uint8_t>(i));
    many.insert(many.end(), f.begin(), f.end());  // 20 × 4096 bytes: five full blocks
  }
  // Nothing reads yet, so this blocking write returns only because the 81,920 bytes fit in the
  // socket's buffer.
  write(many);
  connection->start();
  ASSERT_TRUE(eventually([&] { return frameCount() == 20; }));
  // Each body is filled with its own index, which exposes frames that are lost, swapped or cut at
  // the wrong place.
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(frames[i], base::Bytes(4092, static_cast<uint8_t>(i)));
}

}  // namespace
}  // namespace halvern::host_control
