/*
 * Checks ControlCodec in both directions by comparing exact bytes and exact errors. Encoding turns
 * a ControlMessage into a frame, a four-byte big-endian length followed by a JSON body, and is
 * refused when a value cannot be written or the body is too long. Decoding takes the body without
 * its length, so the tests either pass JSON text straight to the decoder or cut the first four
 * bytes off an encoded frame. Several tests walk a local table of cases, and the last one sends
 * sample and random messages through both directions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "viewer-protocol/ControlCodec.hpp"
#include "viewer-protocol/StreamFraming.hpp"
#include "viewer-protocol/tests/ControlMessageSamples.hpp"

namespace halvern::viewer_protocol {
namespace {

using M = ControlMessage;

// Skips the four length bytes and returns the JSON body as text. The frame must hold at least four
// bytes, so callers first assert that encoding succeeded.
std::string bodyOf(const base::Bytes& frame) { return std::string(frame.begin() + 4, frame.end()); }

ControlResult<ControlMessage> decodeText(std::string_view body) { return ControlCodec::decode(base::asBytes(body)); }

// Needs a depth of at least 2: nested(2) gives {"pause":{},"x":[]}, while nested(1) leaves "x"
// without a value. The decoder still reads the result as pause, since "x" is not a case name.
std::string nested(int depth) {
  // An object whose brackets reach `depth`: the outer object, then arrays.
  return "{\"pause\":{},\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(ControlCodecTest, EncodeWritesOneFrame) {
  auto frame = ControlCodec::encode(M::pause{});
  ASSERT_TRUE(frame);
  // The length is 12 because {"pause":{}} has twelve characters; the four length bytes do not
  // count themselves.
  const base::Bytes expected = {0, 0, 0, 12, '{', '"', 'p', 'a', 'u', 's', 'e', '"', ':', '{', '}', '}'};
  EXPECT_EQ(*frame, expected);
}

TEST(ControlCodecTest, EncodeWritesSortedCompactJsonWithEscapedSolidus) {
  // The values here are seq, index, count and text, but the body lists its keys sorted, so count
  // comes first. The euro sign stays as raw UTF-8 bytes, while quote, newline and solidus are
  // escaped.
  ClipboardChunk chunk{9, 0, 1, "a/b \"q\" \xE2\x82\xAC\n"};
  auto frame = ControlCodec::encode(M::clipboardText{chunk});
  ASSERT_TRUE(frame);
  EXPECT_EQ(bodyOf(*frame),
            "{\"clipboardText\":{\"_0\":{\"count\":1,\"index\":0,\"seq\":9,\"text\":\"a\\/b \\\"q\\\" "
            "\xE2\x82\xAC\\n\"}}}");
  // The bytes FB FF 00 split into the six-bit values 62, 63, 60 and 0, which base64 writes as
  // +/8A. Whole floats keep a fraction, so hotY is written as 0.0.
  CursorShape shape{5, {0xFB, 0xFF, 0x00}, 1.5, 0, 1};
  auto cursor = ControlCodec::encode(M::cursorShape{shape});
  ASSERT_TRUE(cursor);
  // "+/" of the base64 alphabet is escaped like any other solidus.
  EXPECT_EQ(bodyOf(*cursor), R"({"cursorShape":{"_0":{"hash":5,"hotX":1.5,"hotY":0.0,"png":"+\/8A","scale":1.0}}})");
}

TEST(ControlCodecTest, EncodeRefusesWhatItCannotWriteFaithfully) {
  // JSON has no notation for NaN or infinity, so a message that holds one has no faithful body.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ControlMessage message;
  };
  DisplayInfo badScale{1, "d", 1, 1, inf, true};
  const Case cases[] = {
      {"cursor hotX nan", M::cursorShape{{1, {}, nan, 0, 1}}},
      {"cursor scale -inf", M::cursorShape{{1, {}, 0, 0, -inf}}},
      {"audio frameMillis nan", M::audioConfig{{true, "opus", 48000, 2, nan, 0, true, false}}},
      {"display scale in a list", M::displayList{{{badScale}, 1}}},
      {"display scale in a helloAck", M::helloAck{[&] {
         // The lambda spoils one value of a valid sample, so only the scale in the nested list can
         // cause the failure.
         HelloAck a = testing_support::sampleHelloAck();
         a.displays.push_back(badScale);
         return a;
       }()}},
      {"capabilities scale", M::hello{[&] {
         Hello h = testing_support::sampleHello();
         h.capabilities.displayScale = nan;
         return h;
       }()}},
      {"text that is not utf-8", M::clipboardText{{1, 0, 1, "\xC3\x28"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = ControlCodec::encode(c.message);
    ASSERT_FALSE(frame);
    // This check must stop the test on null, because the next line uses the pointer.
    ASSERT_NE(frame.error().json(), nullptr);
    EXPECT_EQ(frame.error().json()->kind, base::JsonError::Kind::unwritable);
    EXPECT_FALSE(ControlCodec::encodeBody(c.message));
  }
}

TEST(ControlCodecTest, EncodeRefusesBodiesOverOneMebibyte) {
  // The body around an empty text; the text makes up the rest.
  const std::string frameHead = R"({"clipboardText":{"_0":{"count":1,"index":0,"seq":1,"text":""}}})";
  // This comes to 64 bytes. Letters need no escape, so the body grows by one byte per letter and a
  // text of `fits` letters fills the limit exactly.
  const std::size_t overhead = frameHead.size();
  const std::size_t fits = StreamFraming::maxFrameSize - overhead;
  auto exact = ControlCodec::encode(M::clipboardText{{1, 0, 1, std::string(fits, 'a')}});
  ASSERT_TRUE(exact);
  // The limit applies to the body alone, so the largest frame is four bytes longer.
  EXPECT_EQ(exact->size(), StreamFraming::maxFrameSize + 4);
  auto over = ControlCodec::encode(M::clipboardText{{1, 0, 1, std::string(fits + 1, 'a')}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ControlCodecError(WireError::tooLarge(StreamFraming::maxFrameSize + 1)));
  // The limit counts escaped bytes: each "/" is two bytes on the wire.
  auto slashes = ControlCodec::encode(M::clipboardText{{1, 0, 1, std::string(fits / 2 + 1, '/')}});
  ASSERT_FALSE(slashes);
  ASSERT_NE(slashes.error().wire(), nullptr);
  // Unescaped, this text would fit easily. Escaping doubles it, which puts the body one or two
  // bytes past the limit, and the error reports that escaped size.
  EXPECT_EQ(slashes.error().wire()->count, static_cast<int64_t>(overhead + 2 * (fits / 2 + 1)));
}

TEST(ControlCodecTest, DecodeChecksTextBeforeNestingBeforeReading) {
  const ControlCodecError encoding = WireError::invalidValue("encoding");
  const ControlCodecError nesting = WireError::invalidValue("nesting");
  struct Case {
    const char* name;
    // A std::string and not a char pointer, so that the row with a zero byte can give its length
    // of 19; a plain literal would end at that byte.
    std::string body;
    std::optional<ControlCodecError> error;  // nothing: reads as pause
  };
  // The encoding error also covers bodies whose first character after whitespace is not an opening
  // brace, even if they are valid UTF-8, as with the byte order mark and the array. The outer
  // object counts towards the depth: nested(32) opens one brace and 31 square brackets and passes,
  // nested(33) opens one more and fails.
  const Case cases[] = {
      {"plain", R"({"pause":{}})", std::nullopt},
      {"leading whitespace", " \t\r\n{\"pause\":{}}", std::nullopt},
      {"trailing whitespace", "{\"pause\":{}}\n ", std::nullopt},
      {"empty", "", encoding},
      {"whitespace only", " \n", encoding},
      {"byte order mark", "\xEF\xBB\xBF{\"pause\":{}}", encoding},
      {"array first", R"([{"pause":{}}])", encoding},
      {"zero byte in a string", std::string("{\"pause\":{\"a\":\"\0\"}}", 19), encoding},
      {"bad utf-8 in a string", "{\"pause\":{\"a\":\"\xC3\x28\"}}", encoding},
      {"overlong utf-8", "{\"pause\":{\"a\":\"\xC0\xAF\"}}", encoding},
      {"surrogate encoded in utf-8", "{\"pause\":{\"a\":\"\xED\xA0\x80\"}}", encoding},
      // Encoding is checked before nesting: both faults, encoding wins.
      {"deep and bad utf-8", nested(40) + "\xFF", encoding},
      {"depth 32", nested(32), std::nullopt},
      {"depth 33", nested(33), nesting},
      {"depth 33 of objects", "{\"pause\":" + std::string(32, '{') + std::string(32, '}') + "}", nesting},
      {"brackets in a string do not count", "{\"pause\":{\"s\":\"" + std::string(40, '[') + "\"}}", std::nullopt},
      {"escaped quote stays in the string", "{\"pause\":{\"s\":\"\\\"" + std::string(40, '[') + "\"}}", std::nullopt},
      // Nesting is checked on the raw bytes, before any parse: a body too
      // deep and malformed fails as too deep.
      {"deep and malformed", "{" + std::string(40, '['), nesting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeText(c.body);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().describe();
      EXPECT_EQ(*r, ControlMessage(M::pause{}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error) << r.error().describe();
    }
  }
}

TEST(ControlCodecTest, DecodeTellsUnknownMessagesFromBrokenOnes) {
  // A body is unknown when it is well-formed JSON with exactly one member whose name is no case
  // name.
  enum class Outcome { unknown, jsonError };
  struct Case {
    const char* body;
    Outcome outcome;
    // Compared only for the unknown outcome; the other rows just fill the field.
    const char* unknownName;
  };
  const Case cases[] = {
      {R"({"futureThing":{"a":1}})", Outcome::unknown, "futureThing"},
      // The member's value does not matter.
      {R"({"futureThing":42})", Outcome::unknown, "futureThing"},
      {R"({"":null})", Outcome::unknown, ""},
      {R"({"Pause":{}})", Outcome::unknown, "Pause"},
      // Two unknown members: the one-key rule fails, not unknown.
      {R"({"futureThing":{},"other":1})", Outcome::jsonError, ""},
      {R"({})", Outcome::jsonError, ""},
      // A known case that fails to read is never unknown.
      {R"({"hello":{}})", Outcome::jsonError, ""},
      {R"({"pause":5})", Outcome::jsonError, ""},
      {R"({"pause":{},"resume":{}})", Outcome::jsonError, ""},
      // Not JSON at all.
      {R"({"futureThing":)", Outcome::jsonError, ""},
      {R"({"pause":{}} trailing)", Outcome::jsonError, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = decodeText(c.body);
    ASSERT_FALSE(r);
    if (c.outcome == Outcome::unknown) {
      EXPECT_TRUE(r.error().isUnknownMessage());
      EXPECT_EQ(r.error(), ControlCodecError(ControlDecodeError::unknownMessage(c.unknownName)));
    } else {
      EXPECT_NE(r.error().json(), nullptr) << r.error().describe();
    }
  }
  // A failure inside a known case comes through the codec unchanged, as the same error that
  // ControlMessage::fromJson gives.
  auto hello = decodeText(R"({"hello":{}})");
  EXPECT_EQ(hello.error(), ControlCodecError(base::JsonError::keyNotFound("_0")));
}

TEST(ControlCodecTest, JsonErrorsNeverQuoteTheInput) {
  // The marker sits in three places: a value in an incomplete payload, a key in a cut-off object,
  // and an array where a string belongs.
  for (const char* body : {R"({"hello":{"_0":{"ticket":"secret-ticket-77"}}})", R"({"secret-ticket-77")",
                           R"({"clipboardText":{"_0":{"seq":1,"index":0,"count":1,"text":["secret-ticket-77"]}}})"}) {
    SCOPED_TRACE(body);
    auto r = decodeText(body);
    ASSERT_FALSE(r);
    // Searching for the first word alone also catches an error that quotes only part of the
    // marker.
    EXPECT_EQ(r.error().describe().find("secret"), std::string::npos) << r.error().describe();
  }
}

TEST(ControlCodecTest, EveryCaseDecodesFromItsOwnFrame) {
  // The fixed seed lets a failure be repeated with the same build. The samples make sure that no
  // case is left out, which the 200 random messages, picking their case by chance, could not do
  // alone.
  testing_support::MessageGenerator generator(109);
  auto messages = testing_support::sampleMessages();
  for (int i = 0; i < 200; ++i) messages.push_back(generator.message());
  for (const auto& message : messages) {
    SCOPED_TRACE(message.describe());
    auto frame = ControlCodec::encode(message);
    ASSERT_TRUE(frame) << frame.error().describe();
    // Rebuilds the big-endian length: bytes 0, 0, 1, 4 give 260. The bytes are widened to uint32_t
    // first, because a byte of 128 or more shifted by 24 does not fit in a signed int.
    const uint32_t length =
        (uint32_t{(*frame)[0]} << 24) | (uint32_t{(*frame)[1]} << 16) | (uint32_t{(*frame)[2]} << 8) | (*frame)[3];
    ASSERT_EQ(length + 4, frame->size());
    auto back = ControlCodec::decode(base::ByteView(*frame).subspan(4));
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, message);
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
