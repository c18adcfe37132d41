/*
 * Feeds length-prefixed frames to the accumulator in pieces and checks which bodies come out and
 * when. Each frame is a four-byte big-endian length followed by that many bytes. append only adds
 * bytes; next then gives an error, nothing yet, or one body, so callers repeat it until it gives
 * nothing, as drain does. The later tests cut one stream in different places, since the way it
 * arrives must not change the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer-protocol/FrameAccumulator.hpp"
#include "viewer-protocol/StreamFraming.hpp"

namespace halvern::viewer_protocol {
namespace {

base::Bytes framed(const base::Bytes& body) { return StreamFraming::frame(body).value(); }

// Every body the accumulator hands out until it has none; fails the test on
// an error.
std::vector<base::Bytes> drain(FrameAccumulator& accumulator) {
  std::vector<base::Bytes> out;
  for (;;) {
    auto next = accumulator.next();
    EXPECT_TRUE(next) << next.error().describe();
    // next has two layers: the outer one is false on an error, the inner one when no whole frame
    // is buffered. Both must end the loop, as an oversized header keeps failing and would
    // otherwise loop forever.
    if (!next || !*next) return out;
    out.push_back(std::move(**next));
  }
}

TEST(FrameAccumulatorTest, HeadersAndBodies) {
  struct Case {
    const char* name;
    base::Bytes buffered;
    std::vector<base::Bytes> bodies;  // handed out in order before nothing
    std::size_t left;           // bytes still buffered afterwards
  };
  // An incomplete frame stays buffered with its header, so {0, 0, 0, 2, 'a'} leaves 5 bytes and
  // not 1. A length of 0 is a real frame with an empty body, which must be told apart from having
  // nothing to hand out.
  const Case cases[] = {
      {"nothing", {}, {}, 0},
      {"three bytes", {0, 0, 0}, {}, 3},
      {"empty body", {0, 0, 0, 0}, {{}}, 0},
      {"header without body", {0, 0, 0, 2, 'a'}, {}, 5},
      {"one frame", {0, 0, 0, 2, 'a', 'b'}, {{'a', 'b'}}, 0},
      {"two frames and a partial one", {0, 0, 0, 1, 'x', 0, 0, 0, 0, 0, 0}, {{'x'}, {}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameAccumulator accumulator;
    accumulator.append(c.buffered);
    EXPECT_EQ(drain(accumulator), c.bodies);
    EXPECT_EQ(accumulator.buffered(), c.left);
  }
}

TEST(FrameAccumulatorTest, OversizedHeaderFailsAtOnceAndForever) {
  struct Case {
    const char* name;
    base::Bytes header;
    int64_t announced;
  };
  const Case cases[] = {
      {"one over the limit", {0x00, 0x10, 0x00, 0x01}, 1'048'577},
      {"largest u32", {0xFF, 0xFF, 0xFF, 0xFF}, 4'294'967'295},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameAccumulator accumulator;
    accumulator.append(c.header);
    // The error must stay the same although more bytes arrive between the calls. After a refused
    // length there is no telling where the next frame starts.
    for (int call = 0; call < 3; ++call) {
      auto next = accumulator.next();
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error(), WireError::tooLarge(c.announced));
      accumulator.append(base::Bytes{1, 2, 3});
    }
  }
  // The limit itself is a valid announcement: it waits for the body.
  FrameAccumulator atLimit;
  atLimit.append(base::Bytes{0x00, 0x10, 0x00, 0x00});
  auto next = atLimit.next();
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
}

TEST(FrameAccumulatorTest, FramesComeOutInOrderHoweverTheyArrive) {
  const std::vector<base::Bytes> bodies = {{'{', '}'}, {}, base::Bytes(1000, 'z'), {1, 2, 3}, base::Bytes(70000, 0)};
  base::Bytes stream;
  for (const auto& body : bodies) {
    auto frame = framed(body);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  struct Case {
    const char* name;
    std::size_t slice;  // bytes per append
  };
  // Slices of 3 can't hold a whole four-byte header, so headers too arrive in parts. The stream is
  // 71,025 bytes, so slices of 4099 end with a shorter one of 1342, which is why n is limited
  // below.
  const Case cases[] = {
      {"all at once", stream.size()}, {"byte by byte", 1}, {"slices of 3", 3}, {"slices of 4099", 4099}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameAccumulator accumulator;
    std::vector<base::Bytes> out;
    for (std::size_t at = 0; at < stream.size(); at += c.slice) {
      const std::size_t n = std::min(c.slice, stream.size() - at);
      accumulator.append(base::ByteView(stream).subspan(at, n));
      auto got = drain(accumulator);
      // A frame comes out only once its last byte has arrived.
      for (auto& body : got) out.push_back(std::move(body));
    }
    EXPECT_EQ(out, bodies);
    EXPECT_EQ(accumulator.buffered(), 0u);
  }
}

TEST(FrameAccumulatorTest, OneFrameByteByByteComesOutOnlyAfterItsLastByte) {
  const base::Bytes frame = framed({'a', 'b', 'c'});
  FrameAccumulator accumulator;
  // The frame is 4 + 3 = 7 bytes, so this feeds six of them and the append after the loop adds the
  // seventh.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    accumulator.append(base::ByteView(frame).subspan(i, 1));
    auto next = accumulator.next();
    ASSERT_TRUE(next);
    EXPECT_FALSE(*next) << "after byte " << i;
  }
  accumulator.append(base::ByteView(frame).subspan(frame.size() - 1));
  EXPECT_EQ(drain(accumulator), (std::vector<base::Bytes>{{'a', 'b', 'c'}}));
}

// One append of 1 MiB of tiny frames, taken out while more keeps arriving:
// every frame comes out intact and in order across lazy compactions. (Speed
// is measured in the benchmark, not here.)
TEST(FrameAccumulatorTest, OneMebibyteOfTinyFramesInterleavedWithAppends) {
  base::Bytes stream;
  uint32_t count = 0;
  // Each frame takes 7 bytes and its body is its own number, lowest byte first. The loop ends with
  // 149,797 frames in 1,048,579 bytes, well within the 24 bits of a body.
  while (stream.size() < (1u << 20)) {
    const base::Bytes body = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                        static_cast<uint8_t>(count >> 16)};
    auto frame = framed(body);
    stream.insert(stream.end(), frame.begin(), frame.end());
    ++count;
  }
  {
    FrameAccumulator whole;
    whole.append(stream);
    const auto bodies = drain(whole);
    ASSERT_EQ(bodies.size(), count);
    EXPECT_EQ(bodies.back(), (base::Bytes{static_cast<uint8_t>(count - 1), static_cast<uint8_t>((count - 1) >> 8),
                                    static_cast<uint8_t>((count - 1) >> 16)}));
    EXPECT_EQ(whole.buffered(), 0u);
  }
  FrameAccumulator accumulator;
  // The first half is 524,290 bytes: 74,898 whole frames and the 4-byte header of the next, so the
  // cut falls inside a frame.
  accumulator.append(base::ByteView(stream).first(stream.size() / 2 + 1));
  uint32_t seen = 0;
  // An ASSERT in here leaves only the lambda. seen is then not advanced, so the final count fails
  // as well.
  auto check = [&](const base::Bytes& body) {
    ASSERT_EQ(body.size(), 3u);
    const uint32_t n = body[0] | (uint32_t{body[1]} << 8) | (uint32_t{body[2]} << 16);
    EXPECT_EQ(n, seen);
    ++seen;
  };
  // Take a few frames, then append a little more, so that compaction runs
  // while bytes are still buffered.
  std::size_t at = stream.size() / 2 + 1;
  while (true) {
    // The break leaves only this inner loop. While a backlog exists, each round takes up to 1000
    // frames and adds 5 bytes, less than one frame, so later rounds often find nothing until more
    // has arrived.
    for (int i = 0; i < 1000; ++i) {
      auto next = accumulator.next();
      ASSERT_TRUE(next);
      if (!*next) break;
      check(**next);
    }
    // Once the whole stream has been appended, what is still buffered is drained and the outer
    // loop ends.
    if (at == stream.size()) {
      for (const auto& body : drain(accumulator)) check(body);
      break;
    }
    const std::size_t n = std::min<std::size_t>(5, stream.size() - at);
    accumulator.append(base::ByteView(stream).subspan(at, n));
    at += n;
  }
  EXPECT_EQ(seen, count);
  EXPECT_EQ(accumulator.buffered(), 0u);
}

}  // namespace
}  // namespace halvern::viewer_protocol
