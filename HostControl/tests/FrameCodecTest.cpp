/*
 * Checks the byte format of control frames: a four-byte big-endian length followed by a compact
 * JSON body. The encoder's output is compared with frames built by hand, and the decoder is fed
 * bodies both valid and broken. The reader sits between them: bytes are appended in any portions,
 * next() cuts out one body at a time, and the codec then decodes that body without its header. The
 * size limit applies to the body alone and is enforced when writing and when reading.
 */
#include "HostControl/FrameCodec.hpp"

#include <gtest/gtest.h>

#include "HostControl/FrameReader.hpp"
#include "HostControl/HostControlProtocol.hpp"

namespace halvern::host_control {
namespace {

base::Bytes bytesOf(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

// Builds the frame independently of the codec, so the expectations do not lean on the code they
// test. The cast keeps the low byte of each shift: a 258-byte body gets the header 00 00 01 02.
base::Bytes framed(std::string_view body) {
  const auto n = static_cast<uint32_t>(body.size());
  base::Bytes out;
  out.reserve(4 + body.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> shift));
  for (char c : body) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// A supported version is returned as it is, neither raised nor lowered, and anything else gives no
// result.
TEST(HostControlProtocol, NegotiatesSixToNineOnly) {
  struct Case {
    int64_t client;
    std::optional<int64_t> result;
  };
  const Case cases[] = {{5, std::nullopt}, {6, 6}, {7, 7}, {9, 9}, {10, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    EXPECT_EQ(HostControlProtocol::negotiate(c.client), c.result);
  }
}

TEST(FrameCodec, WritesSortedCompactKeysWithALengthPrefix) {
  auto hello = FrameCodec::encode(ClientFrame{ClientFrame::Hello{9, "menu"}});
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, framed(R"({"hello":{"client":"menu","version":9}})"));
  auto response = FrameCodec::encode(AgentFrame{AgentFrame::Response{7, ControlResult::ok()}});
  // "_1" sorts before "id" because keys are ordered by byte value, where the underscore comes
  // before lower-case letters.
  EXPECT_EQ(*response, framed(R"({"response":{"_1":{"ok":{}},"id":7}})"));
  auto refused = FrameCodec::encode(AgentFrame{AgentFrame::Refused{RefuseReason::unauthorizedPeer}});
  EXPECT_EQ(*refused, framed(R"({"refused":{"_0":"unauthorizedPeer"}})"));
}

// The body limit is inclusive: the welcome's version text pads the body.
TEST(FrameCodec, BodyOfExactlyTheLimitPassesAndOneMoreIsTooLarge) {
  const std::string shell = R"({"welcome":{"agentVersion":"","version":9}})";
  // The shell is 43 bytes, so with a limit of 262,144 the padding is 262,101 characters and the
  // body lands exactly on the limit.
  const size_t pad = HostControlProtocol::maxFrameSize - shell.size();
  auto exact = FrameCodec::encode(AgentFrame{AgentFrame::Welcome{9, std::string(pad, 'x')}});
  ASSERT_TRUE(exact);
  // The four header bytes come on top of the limit.
  EXPECT_EQ(exact->size(), 4 + HostControlProtocol::maxFrameSize);
  FrameReader reader;
  reader.append(*exact);
  auto body = reader.next();
  ASSERT_TRUE(body && *body);
  EXPECT_TRUE(FrameCodec::decodeAgent(**body));
  // One more character makes 262,145, which the error reports as the body's size.
  auto over = FrameCodec::encode(AgentFrame{AgentFrame::Welcome{9, std::string(pad + 1, 'x')}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), FrameError::tooLarge(262'145));
  // An escaped solidus counts with its two bytes.
  auto slashes = FrameCodec::encode(AgentFrame{AgentFrame::Welcome{9, std::string(pad / 2 + 1, '/')}});
  ASSERT_FALSE(slashes);
}

TEST(FrameCodec, NonFiniteNumbersAreNotEncoded) {
  HostSnapshot s;
  s.lastPreviewAt = std::numeric_limits<double>::infinity();
  // JSON has no form for infinity, so one such field fails the whole frame.
  EXPECT_EQ(FrameCodec::encode(AgentFrame{AgentFrame::Snapshot{s}}).error(), FrameError::unencodable());
}

TEST(FrameReader, OversizedHeadersFailBeforeAnyBody) {
  struct Case {
    base::Bytes header;
    int64_t announced;
  };
  // The second length has all 32 bits set; read as a signed number it would be -1 and slip under
  // the limit.
  const Case cases[] = {{{0x00, 0x04, 0x00, 0x01}, 262'145}, {{0xFF, 0xFF, 0xFF, 0xFF}, 4'294'967'295}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    FrameReader reader;
    reader.append(c.header);
    auto next = reader.next();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), FrameError::tooLarge(c.announced));
    EXPECT_EQ(reader.buffered(), 4u);  // nothing consumed
  }
}

// next() has three outcomes: an error, success with no body yet, and success with a body. Hence
// the double dereference where a body is expected.
TEST(FrameReader, WaitsForWholeFramesAndCutsThemInOrder) {
  const base::Bytes one = framed(R"({"a":1})"), two = framed(R"({"b":2})");
  // Partial input: three bytes, then a header with half a body.
  for (size_t cut : {size_t{3}, size_t{6}}) {
    SCOPED_TRACE(cut);
    FrameReader reader;
    reader.append(base::ByteView(one).first(cut));
    auto next = reader.next();
    ASSERT_TRUE(next);
    EXPECT_FALSE(*next);
    EXPECT_EQ(reader.buffered(), cut);
  }
  // This one reader serves the rest of the test, so each step also shows that the previous frames
  // left nothing behind.
  FrameReader reader;
  base::Bytes both = one;
  both.insert(both.end(), two.begin(), two.end());
  reader.append(both);
  EXPECT_EQ(**reader.next(), bytesOf(R"({"a":1})"));
  EXPECT_EQ(**reader.next(), bytesOf(R"({"b":2})"));
  EXPECT_FALSE(*reader.next());
  // One byte at a time: the body comes out with its last byte.
  for (size_t i = 0; i < one.size(); ++i) {
    reader.append(base::ByteView(one).subspan(i, 1));
    auto next = reader.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->has_value(), i + 1 == one.size());
  }
  // A zero length yields an empty body, which is no frame.
  reader.append(base::Bytes{0, 0, 0, 0});
  auto empty = reader.next();
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  // The reader accepts the empty body as a whole frame; rejecting it is left to the codec.
  EXPECT_EQ(FrameCodec::decodeClient(**empty).error(), FrameError::malformed());
}

// Bodies that are no client frame; each fails as `malformed`.
TEST(FrameCodec, MalformedClientBodies) {
  const char* cases[] = {
      "not json",
      R"({"fly":{}})",                                           // names no case
      R"({"hello":{"version":9,"client":"m"},"request":{"id":1,"_1":{"signOut":{}}}})",  // two cases
      R"({"request":{"id":-1,"_1":{"signOut":{}}}})",            // id below 0
      R"({"request":{"id":4294967296,"_1":{"signOut":{}}}})",    // id above 32 bits
      R"({"request":{"id":1.5,"_1":{"signOut":{}}}})",
      R"({"request":{"id":1,"_1":{"warp":{}}}})",                // no such request
      R"({"request":{"id":1,"_1":{"setKeepAwake":{}}}})",        // payload key missing
      R"({"request":{"id":1,"_1":{"setKeepAwake":{"_0":1}}}})",  // wrong type
      R"({"hello":{"version":9}})",
      R"({"hello":null})",
      R"([1,2])",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(FrameCodec::decodeClient(base::asBytes(body)).error(), FrameError::malformed());
  }
  // The brackets balance, so this is deeply nested rather than broken text. An array is no frame
  // in any case, and the failure has to be the ordinary malformed error.
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_EQ(FrameCodec::decodeClient(base::asBytes(deep)).error(), FrameError::malformed());
}

TEST(FrameCodec, ReadersIgnoreUnknownKeysAndKeyOrder) {
  // Extra keys are skipped both beside the case and inside it. Only a second known case makes a
  // frame malformed.
  auto hello = FrameCodec::decodeClient(base::asBytes(R"({"zz":{},"hello":{"version":7,"client":"menu","x":1}})"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, (ClientFrame{ClientFrame::Hello{7, "menu"}}));
  // 4,294,967,295 is the largest id that fits in 32 bits and is still accepted.
  auto request = FrameCodec::decodeClient(base::asBytes(R"({"request":{"_1":{"selectDisplay":{"_0":3}},"id":4294967295}})"));
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (ClientFrame{ClientFrame::Request{4294967295u, ControlRequest::selectDisplay(3)}}));
  // Either spelling of the solidus reads the same.
  auto a = FrameCodec::decodeAgent(base::asBytes(R"({"welcome":{"agentVersion":"1\/2","version":9}})"));
  auto b = FrameCodec::decodeAgent(base::asBytes(R"({"welcome":{"agentVersion":"1/2","version":9}})"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST(FrameCodec, AgentFramesRoundTrip) {
  // The slash in the name goes through escaping and back, and the half second is exact in binary,
  // so plain equality holds.
  HostSnapshot s;
  s.agentVersion = "9.1";
  s.macName = "Mac / Studio";
  s.lastPreviewAt = 1'700'000'000.5;
  const AgentFrame frames[] = {
      AgentFrame{AgentFrame::Welcome{6, "9.1"}},
      AgentFrame{AgentFrame::Refused{RefuseReason::versionMismatch}},
      AgentFrame{AgentFrame::Snapshot{s}},
      AgentFrame{AgentFrame::Response{0, ControlResult::failed(ControlFailure::macLimit)}},
  };
  for (const auto& f : frames) {
    auto bytes = FrameCodec::encode(f);
    ASSERT_TRUE(bytes);
    // The decoder takes only the body, so the four length bytes are skipped.
    auto back = FrameCodec::decodeAgent(base::ByteView(*bytes).subspan(4));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, f);
  }
}

}  // namespace
}  // namespace halvern::host_control
