/*
 * Exercises a chunked send buffer addressed by absolute stream offsets. Bytes are appended at the
 * end, viewed from an offset for sending and released from the front by acknowledgements. Offsets
 * keep growing even when the buffer empties, and unacknowledged bytes must not move in memory.
 */
#include "peer-link/detail/StreamSendBuffer.hpp"

#include <gtest/gtest.h>

namespace halvern::peer_link::detail {
namespace {

base::Bytes joined(const std::vector<base::ByteView>& views) {
  base::Bytes out;
  for (auto v : views) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// Each byte equals its stream offset when from is the offset of the first one, so a wrong start or
// a gap shows up in the comparison.
base::Bytes counting(size_t n, uint8_t from = 0) {
  base::Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(from + i);
  return out;
}

TEST(StreamSendBufferTest, ViewsSpanChunksFromAnyOffset) {
  StreamSendBuffer b(4);  // tiny chunks show the boundaries
  EXPECT_EQ(b.append(counting(10), 100), 10u);
  struct Case {
    const char* name;
    uint64_t from;
    size_t maxViews;
    base::Bytes expected;
  };
  // Ten bytes lie in chunks of 4, 4 and 2. Two views from offset 0 thus cover 8 bytes, and a start
  // at 2 yields the values 2 to 9.
  const Case cases[] = {
      {"all", 0, 16, counting(10)},
      {"inside the first chunk", 2, 16, counting(8, 2)},
      {"at a chunk boundary", 4, 16, counting(6, 4)},
      {"view limit", 0, 2, counting(8)},
      {"at the end", 10, 16, {}},
      {"past the end", 11, 16, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joined(b.views(c.from, c.maxViews)), c.expected);
  }
}

TEST(StreamSendBufferTest, AcknowledgedBytesAreFreedAndMemoryStaysPut) {
  StreamSendBuffer b(4);
  EXPECT_EQ(b.append(counting(6), 3), 3u);  // limited by the caller's room
  // Only bytes 0 to 2 were taken above, so this resumes at value 3 and brings the end offset to 8.
  EXPECT_EQ(b.append(counting(5, 3), 100), 5u);
  auto before = b.views(4, 1);
  ASSERT_EQ(before.size(), 1u);
  const uint8_t* stable = before[0].data();
  b.ack(0, 4);  // frees the first chunk only
  EXPECT_EQ(b.ackedOffset(), 4u);
  EXPECT_EQ(b.buffered(), 4u);
  EXPECT_EQ(b.views(4, 1)[0].data(), stable);
  EXPECT_TRUE(b.views(3, 4).empty());  // acknowledged bytes are gone
  b.append(counting(3, 8), 100);        // fills the partial chunk, adds one
  EXPECT_EQ(b.views(4, 1)[0].data(), stable);
  EXPECT_EQ(joined(b.views(4, 8)), counting(7, 4));
  // The arguments are an offset and a length: 4 + 7 = 11 acknowledges everything appended so far.
  b.ack(4, 7);
  EXPECT_EQ(b.buffered(), 0u);
  EXPECT_EQ(b.endOffset(), 11u);
  EXPECT_EQ(b.append(counting(2), 100), 2u);
  EXPECT_EQ(joined(b.views(11, 4)), counting(2));
  b.clear();
  EXPECT_EQ(b.buffered(), 0u);
  // Clearing moves the acknowledged offset to the end, 11 + 2 = 13, although the last two bytes
  // were never acknowledged.
  EXPECT_EQ(b.ackedOffset(), 13u);
}

}  // namespace
}  // namespace halvern::peer_link::detail
