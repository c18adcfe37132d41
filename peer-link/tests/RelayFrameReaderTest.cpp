/*
 * Drives the relay frame encoder and the incremental reader against each other, then feeds the
 * reader hand-written bytes. Encoded frames are joined into one stream, pushed in pieces and
 * drained with next(), which separates a finished frame, a need for more bytes and an error. The
 * remaining tests pin the size bound from both sides and show that an error is final for that
 * reader.
 */
#include "peer-link/detail/RelayFrameReader.hpp"

#include <gtest/gtest.h>

namespace halvern::peer_link::detail {
namespace {

RelayKey keyOf(uint8_t fill) {
  RelayKey key{};
  key.fill(fill);
  return key;
}

TEST(RelayFrameReaderTest, FramesSurviveEncodingAndAnySplit) {
  const std::vector<RelayFrame> frames = {
      {RelayFrameType::challenge, {}, base::Bytes(32, 7)},
      {RelayFrameType::proof, keyOf(1), base::Bytes(64, 9)},
      {RelayFrameType::accepted, {}, {}},
      {RelayFrameType::send, keyOf(2), base::Bytes{1, 2, 3}},
      {RelayFrameType::send, keyOf(3), {}},  // an empty packet is still a packet
      {RelayFrameType::receive, keyOf(4), base::Bytes(1200, 5)},
      {RelayFrameType::peerGone, keyOf(5), {}},
      {RelayFrameType::ping, {}, base::Bytes(8, 1)},
      {RelayFrameType::pong, {}, base::Bytes(8, 2)},
      {RelayFrameType::refused, {}, base::Bytes{'n', 'o'}},
  };
  base::Bytes stream;
  for (const auto& frame : frames) {
    const auto bytes = encodeRelayFrame(frame);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  // A header is five bytes, one for the type and four for the length. Chunks of 1 and 4 therefore
  // leave the first header incomplete, 5 ends exactly after it, and 33 stops inside the first
  // body, with 28 of its 32 bytes delivered. The last size hands over all frames in one push.
  for (const size_t chunk : {size_t{1}, size_t{4}, size_t{5}, size_t{33}, stream.size()}) {
    SCOPED_TRACE(chunk);
    RelayFrameReader reader(2000);
    std::vector<RelayFrame> got;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      reader.push(base::ByteView(stream).subspan(at, std::min(chunk, stream.size() - at)));
      // One push can complete several frames or none, so the reader is drained before the next
      // push. The outer result reports errors, and an empty inner value means that more bytes are
      // needed.
      for (;;) {
        auto next = reader.next();
        ASSERT_TRUE(next.has_value());
        if (!*next) {
          break;
        }
        got.push_back(std::move(**next));
      }
    }
    EXPECT_EQ(got, frames);
    // Nothing may be left over, or a frame's length was counted wrongly somewhere.
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(RelayFrameReaderTest, BadFramesEndTheStream) {
  struct Case {
    const char* name;
    base::Bytes bytes;
    RelayFrameError error;
  };
  // The length is big-endian: 0, 0, 0x01, 0x01 reads as 257, one more than the 256 the reader
  // below allows.
  const std::vector<Case> cases = {
      // Types outside 1..9.
      {"type zero", {0, 0, 0, 0, 0}, RelayFrameError::unknownType},
      {"type ten", {10, 0, 0, 0, 0}, RelayFrameError::unknownType},
      // The length bound fails on the header alone, before the body arrives.
      {"body one over the bound", {4, 0, 0, 0x01, 0x01}, RelayFrameError::tooLarge},
      {"huge length", {4, 0xff, 0xff, 0xff, 0xff}, RelayFrameError::tooLarge},
      // Bodies that do not fit their type.
      {"send without a full key", {4, 0, 0, 0, 31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RelayFrameError::malformed},
      {"short challenge", {1, 0, 0, 0, 1, 0}, RelayFrameError::malformed},
      {"ping of 7 bytes", {7, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}, RelayFrameError::malformed},
      {"accepted with a body", {3, 0, 0, 0, 1, 0}, RelayFrameError::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayFrameReader reader(256);
    reader.push(c.bytes);
    auto next = reader.next();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error(), c.error);
    // Later bytes do not revive the stream.
    reader.push(encodeRelayFrame({RelayFrameType::accepted, {}, {}}));
    EXPECT_FALSE(reader.next().has_value());
  }
}

TEST(RelayFrameReaderTest, BodyAtTheBoundIsAccepted) {
  // The bound covers the whole body, key included, so a 100-byte payload lands exactly on it.
  RelayFrameReader reader(kRelayKeySize + 100);
  reader.push(encodeRelayFrame({RelayFrameType::send, keyOf(1), base::Bytes(100, 3)}));
  auto next = reader.next();
  ASSERT_TRUE(next.has_value());
  ASSERT_TRUE(next->has_value());
  EXPECT_EQ((*next)->payload.size(), 100u);
}

}  // namespace
}  // namespace halvern::peer_link::detail
