// The wrapper over a stand-in for the library's functions: what it passes
// down, how it decodes what comes back, and the certificate value.
#include "browser-webrtc/BrowserEndpoint.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace halvern::browser_webrtc {
namespace {

using Failure = BrowserTransport::Failure;
using SendResult = BrowserTransport::SendResult;
using Channel = BrowserTransport::Channel;
using Event = BrowserEndpoint::Event;

// What the stand-in saw and what it answers; one test at a time.
struct Fake {
  hvw_host* handle = reinterpret_cast<hvw_host*>(0x1000);
  bool startFails = false;
  std::vector<std::string> calls;
  // 99 is none of the expected values 0 to 3, so a start that recorded no flags cannot pass for
  // one that did.
  uint32_t flags = 99;
  std::string stun;
  std::string turn;
  size_t derLength = 0;
  size_t keyLength = 0;
  // Kept from the start call together with `user`, so that a test can deliver events the way the
  // library would.
  hvw_event_callback callback = nullptr;
  void* user = nullptr;
  // Shared by accept, send, round trip and certificate generation; those returning 32 bits narrow
  // it.
  int64_t result = 0;
  const char* text = nullptr;  // returned as a fresh copy
  int frees = 0;
  int generateCalls = 0;
  // The key length reported by a successful generation; 0 stands for a success that brought no
  // key.
  size_t generatedKeyLength = 0;
};
Fake fake;

// Allocates with malloc because `stringFree` releases with free. Null stays null, which lets a
// test play a library call that returns no text.
char* copy(const char* text) {
  if (!text) return nullptr;
  char* out = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(out, text);
  return out;
}

HostLibraryApi fakeApi() {
  HostLibraryApi api;
  // `stun` is copied into a std::string, so the wrapper has to pass a text even without servers:
  // an empty one, not null.
  api.hostStart = [](uint16_t, uint32_t flags, const char* stun, hvw_event_callback cb, void* user) -> hvw_host* {
    fake.calls.push_back("start");
    fake.flags = flags;
    fake.stun = stun;
    fake.callback = cb;
    fake.user = user;
    return fake.startFails ? nullptr : fake.handle;
  };
  // Records the two lengths, not the bytes, and logs its own name so that a test can tell which of
  // the two starts was chosen.
  api.hostStartWithCertificate = [](uint16_t, uint32_t flags, const char* stun, const uint8_t*, size_t derLength,
                                    const uint8_t*, size_t keyLength, hvw_event_callback cb, void* user) -> hvw_host* {
    fake.calls.push_back("start_with_certificate");
    fake.flags = flags;
    fake.stun = stun;
    fake.derLength = derLength;
    fake.keyLength = keyLength;
    fake.callback = cb;
    fake.user = user;
    return fake.startFails ? nullptr : fake.handle;
  };
  // Sends a closed event for session 77 from inside the call. The callback is null only when no
  // start ran since the last reset.
  api.hostFree = [](hvw_host*) {
    fake.calls.push_back("free");
    // A last event while the host stops: the sink must still be there.
    if (fake.callback) fake.callback(fake.user, 4, 77, 0, nullptr, 0);
  };
  api.setIceServers = [](hvw_host*, const char* stun, const char* turn) -> int32_t {
    fake.stun = stun;
    fake.turn = turn;
    return -7;  // not looked at
  };
  // Writes the session and the answer whatever the result is, so a test can pair an error code
  // with a text and see which one counts.
  api.acceptOffer = [](hvw_host*, const char*, uint64_t* session, char** answer) -> int32_t {
    *session = 5;
    *answer = copy(fake.text);
    return static_cast<int32_t>(fake.result);
  };
  api.send = [](hvw_host*, uint64_t, uint32_t, const uint8_t*, size_t) -> int64_t { return fake.result; };
  api.rttMicros = [](hvw_host*, uint64_t) -> int64_t { return fake.result; };
  api.remoteAddresses = [](hvw_host*, uint64_t) -> char* { return copy(fake.text); };
  // Counts only real calls, so a test can tell a skipped free from a free of null.
  api.stringFree = [](char* text) {
    ++fake.frees;
    std::free(text);
  };
  // An error returns before anything is written. Success writes one byte to each buffer and
  // reports length 1 for the certificate, but the configured length for the key.
  api.generateCertificate = [](uint8_t* der, size_t, size_t* derLength, uint8_t* key, size_t,
                               size_t* keyLength) -> int32_t {
    ++fake.generateCalls;
    if (fake.result != 0) return static_cast<int32_t>(fake.result);
    der[0] = 0x30;
    key[0] = 0x30;
    *derLength = 1;
    *keyLength = fake.generatedKeyLength;
    return 0;
  };
  return api;
}

class BrowserEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override { fake = Fake{}; }
  // A failed start is recorded as a test failure and returned as null. The returned pointer is a
  // copy, and the local one goes away on return, which leaves the test holding the endpoint.
  std::shared_ptr<BrowserEndpoint> make(BrowserEndpoint::Options options = {}) {
    auto endpoint = BrowserEndpoint::make(std::move(options), [this](const Event& e) { events.push_back(e); }, fakeApi());
    EXPECT_TRUE(endpoint);
    return endpoint ? *endpoint : nullptr;
  }
  std::vector<Event> events;
};

TEST_F(BrowserEndpointTest, StartPassesFlagsServersAndCertificate) {
  struct Case {
    bool loopback;
    bool relayOnly;
    uint32_t flags;
  };
  // Loopback adds 1 and relay-only adds 2, so the four combinations give 0, 1, 2 and 3.
  for (const auto& c : {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 2}, Case{true, true, 3}}) {
    SCOPED_TRACE(c.flags);
    // The endpoint of the previous round logged "free" when it went out of scope; without this
    // reset the check for exactly one "start" would fail from the second round on.
    fake = Fake{};
    auto endpoint = make({0, {"127.0.0.1:3478", "[::1]:3478"}, c.loopback, c.relayOnly, std::nullopt});
    EXPECT_EQ(fake.flags, c.flags);
    EXPECT_EQ(fake.stun, "127.0.0.1:3478,[::1]:3478");
    EXPECT_EQ(fake.calls, std::vector<std::string>{"start"});
  }
  fake = Fake{};
  // A certificate switches to the other start function. The lengths 3 and 2 differ, so swapped
  // arguments would show.
  auto endpoint = make({0, {}, false, false, BrowserEndpoint::Certificate{{1, 2, 3}, {4, 5}}});
  EXPECT_EQ(fake.calls, std::vector<std::string>{"start_with_certificate"});
  EXPECT_EQ(fake.derLength, 3u);
  EXPECT_EQ(fake.keyLength, 2u);
  EXPECT_EQ(fake.stun, "");
  // The free call itself emits the event for session 77, so it arrives only if the sink is still
  // there while the host stops.
  endpoint.reset();
  EXPECT_EQ(fake.calls.back(), "free");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Event{Event::Kind::closed, 77, Channel::video, {}}));

  fake = Fake{};
  // Set after the reset, which would clear it. The null handle must then come back as an error,
  // not as an endpoint.
  fake.startFails = true;
  const auto failed = BrowserEndpoint::make({}, [](const Event&) {}, fakeApi());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Failure::Kind::startFailed);
}

TEST_F(BrowserEndpointTest, EventsAreDecodedAndInvalidOnesDropped) {
  auto endpoint = make();
  const uint8_t bytes[] = {1, 2, 3};
  const struct {
    int32_t type;
    uint32_t channel;
    const uint8_t* data;
    size_t length;
  } calls[] = {
      {1, 7, nullptr, 0},   // connected ignores the channel
      {2, 2, nullptr, 0},   // channel open on audio
      {2, 3, nullptr, 0},   // invalid channel: dropped
      {3, 1, bytes, 3},     // message
      {3, 0, nullptr, 0},   // message without bytes
      {3, 0, bytes, 0},     // length 0
      {3, 3, bytes, 3},     // invalid channel: dropped
      {4, 0, nullptr, 0},   // closed
      {5, 0, nullptr, 0},   // peer alive
      {0, 0, nullptr, 0},   // unknown types: dropped
      {6, 0, nullptr, 0},
  };
  // Calls the captured callback directly, with session 9 throughout, so the order of `events` is
  // the order of the table.
  for (const auto& c : calls) fake.callback(fake.user, c.type, 9, c.channel, c.data, c.length);
  // Type 1 would decode as connected, so an eighth event would appear if the null pointer were not
  // checked first.
  fake.callback(nullptr, 1, 9, 0, nullptr, 0);  // no user pointer: nothing
  // Eleven calls give seven events: two fall to channel 3 and two to the types 0 and 6. Messages
  // without bytes are kept, with an empty payload, whether the pointer or the length is missing.
  const std::vector<Event> expected = {
      {Event::Kind::connected, 9, Channel::video, {}},
      {Event::Kind::channelOpen, 9, Channel::audio, {}},
      {Event::Kind::message, 9, Channel::control, {1, 2, 3}},
      {Event::Kind::message, 9, Channel::video, {}},
      {Event::Kind::message, 9, Channel::video, {}},
      {Event::Kind::closed, 9, Channel::video, {}},
      {Event::Kind::peerAlive, 9, Channel::video, {}},
  };
  EXPECT_EQ(events, expected);
}

TEST_F(BrowserEndpointTest, IceServerTextsDropWhatWouldBreakTheirFormat) {
  auto endpoint = make();
  // The comma separates servers in the joined text, so the second entry would turn into two
  // servers; it is dropped whole.
  endpoint->setIceServers({"127.0.0.1:3478", "1.2.3.4:1,5.6.7.8:2"}, {});
  EXPECT_EQ(fake.stun, "127.0.0.1:3478");
  EXPECT_EQ(fake.turn, "");
  // Tabs separate the fields and line feeds the entries. An empty user name, a tab, a line feed
  // and U+2028 (the bytes E2 80 A8, a line separator) each cost their entry, so only the first and
  // last of six remain.
  endpoint->setIceServers({}, {{"127.0.0.1:3478", "u", "p"},
                               {"127.0.0.1:3479", "", "p"},
                               {"127.0.0.1:3480", "u\tx", "p"},
                               {"127.0.0.1:3481", "u", "p\n"},
                               {"127.0.0.1:3482", "u", "p\xE2\x80\xA8"},
                               {"[::1]:3478", "v", "q"}});
  EXPECT_EQ(fake.stun, "");
  EXPECT_EQ(fake.turn, "127.0.0.1:3478\tu\tp\n[::1]:3478\tv\tq");
}

TEST_F(BrowserEndpointTest, ResultCodesBecomeOutcomesAndFailures) {
  auto endpoint = make();
  const std::vector<uint8_t> message = {1};
  struct Case {
    int64_t code;
    std::expected<SendResult, Failure> expected;
  };
  // Codes from 0 up are queued amounts, and -5 is an ordinary outcome rather than an error. Codes
  // without a kind of their own, here -1 and -7, become internal but keep their number.
  const Case sends[] = {
      {-5, SendResult{SendResult::Kind::full, 0}},
      {0, SendResult{SendResult::Kind::queued, 0}},
      {4096, SendResult{SendResult::Kind::queued, 4096}},
      {-3, std::unexpected(Failure{Failure::Kind::noSuchSession, -3})},
      {-4, std::unexpected(Failure{Failure::Kind::channelNotOpen, -4})},
      {-1, std::unexpected(Failure{Failure::Kind::internal, -1})},
      {-7, std::unexpected(Failure{Failure::Kind::internal, -7})},
  };
  for (const auto& c : sends) {
    SCOPED_TRACE(c.code);
    fake.result = c.code;
    EXPECT_EQ(endpoint->send(message, 1, Channel::video), c.expected);
  }
  // 0 without an answer text is a failure; with one, success.
  fake.result = 0;
  fake.text = nullptr;
  EXPECT_EQ(endpoint->accept("v=0"), std::unexpected(Failure{Failure::Kind::internal, 0}));
  fake.text = "answer";
  EXPECT_EQ(endpoint->accept("v=0"), (std::pair<uint64_t, std::string>{5, "answer"}));
  // The text is still "answer" here and for -6, so these cases show that a negative code wins over
  // a text that came with it.
  fake.result = -2;
  EXPECT_EQ(endpoint->accept("v=0"), std::unexpected(Failure{Failure::Kind::badOffer, -2}));
  fake.result = -6;
  EXPECT_EQ(endpoint->accept("v=0"), std::unexpected(Failure{Failure::Kind::io, -6}));
  // Round trips in seconds; nothing before a measurement.
  fake.result = 0;
  EXPECT_EQ(endpoint->roundTrip(1), std::nullopt);
  // 1500 microseconds divided by 1,000,000 are 0.0015 seconds.
  fake.result = 1500;
  EXPECT_EQ(endpoint->roundTrip(1), 0.0015);
}

TEST_F(BrowserEndpointTest, AddressListsSkipEmptyPiecesAndFreeEveryText) {
  auto endpoint = make();
  // Splitting at the commas gives three pieces, the middle one empty; two addresses remain, but
  // the library's single text is freed once.
  fake.text = "127.0.0.1:1,,[::1]:2";
  EXPECT_EQ(endpoint->remoteAddresses(1), (std::vector<std::string>{"127.0.0.1:1", "[::1]:2"}));
  EXPECT_EQ(fake.frees, 1);
  fake.text = nullptr;
  EXPECT_TRUE(endpoint->remoteAddresses(1).empty());
  EXPECT_EQ(fake.frees, 1);  // a null text is not freed
}

TEST_F(BrowserEndpointTest, CertificateGenerationIsOneCall) {
  struct Case {
    int64_t code;
    size_t keyLength;
    int32_t thrown;
  };
  // The first three cases fail with the library's own code. The last reports success with a key
  // length of 0, which must become a failure too, carrying code 0.
  for (const auto& c : {Case{-5, 1, -5}, Case{-7, 1, -7}, Case{-1, 1, -1}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.code);
    fake = Fake{};
    fake.result = c.code;
    fake.generatedKeyLength = c.keyLength;
    const auto made = BrowserEndpoint::Certificate::generate(fakeApi());
    EXPECT_EQ(made, std::unexpected(Failure{Failure::Kind::internal, c.thrown}));
    // One call even after an error: the wrapper neither retries nor asks for sizes first.
    EXPECT_EQ(fake.generateCalls, 1);
  }
}

TEST(BrowserEndpointCertificateTest, FingerprintAndStoredForm) {
  const auto made = BrowserEndpoint::Certificate::generate();
  ASSERT_TRUE(made);
  const std::string fingerprint = made->fingerprint();
  // 8 characters of "sha-256 ", 64 hex digits for 32 bytes and 31 colons between them make 103.
  ASSERT_EQ(fingerprint.size(), 103u);
  EXPECT_TRUE(fingerprint.starts_with("sha-256 "));
  for (size_t i = 8; i < fingerprint.size(); ++i) {
    const char c = fingerprint[i];
    // After the prefix the text repeats in threes, two digits and a colon: index 10 gives 2 and is
    // a colon, while the last index, 102, gives 1 and is a digit.
    if ((i - 8) % 3 == 2) {
      EXPECT_EQ(c, ':') << i;
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << i;
    }
  }
  // The SHA-256 of no bytes still makes a text.
  EXPECT_EQ(BrowserEndpoint::Certificate{}.fingerprint(),
            "sha-256 E3:B0:C4:42:98:FC:1C:14:9A:FB:F4:C8:99:6F:B9:24:27:AE:41:E4:64:9B:93:4C:A4:95:99:1B:78:52:B8:55");

  const auto decoded = BrowserEndpoint::Certificate::decode(made->encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, *made);
  EXPECT_EQ(decoded->fingerprint(), fingerprint);
  BrowserEndpoint::Certificate other = *made;
  // One more key byte with the same certificate must break equality, so the comparison covers the
  // private key as well.
  other.privateKey.push_back(0);
  EXPECT_NE(other, *made);

  struct Case {
    const char* json;
    bool ok;
  };
  // The two base64 texts hold the bytes 1, 2 and 3, 4. Unknown members are ignored, but a missing
  // member, a wrong type, absent padding or an array at the top fails the whole decode.
  const Case cases[] = {
      {R"({"der":"AQI=","privateKey":"AwQ="})", true},
      {R"({"der":"AQI=","privateKey":"AwQ=","extra":1})", true},
      {R"({"der":"AQI="})", false},                       // privateKey missing
      {R"({"der":"AQI","privateKey":"AwQ="})", false},    // not base64
      {R"({"der":1,"privateKey":"AwQ="})", false},
      {R"(["AQI=","AwQ="])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = BrowserEndpoint::Certificate::decode(c.json);
    EXPECT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(*got, (BrowserEndpoint::Certificate{{1, 2}, {3, 4}}));
    }
  }
  EXPECT_EQ((BrowserEndpoint::Certificate{{1, 2}, {3, 4}}.encode()), R"({"der":"AQI=","privateKey":"AwQ="})");
}

}  // namespace
}  // namespace halvern::browser_webrtc
