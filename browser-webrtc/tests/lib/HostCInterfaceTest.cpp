// The host library through its C interface, without a browser: argument
// checks, session numbering, certificates, the session and spare limits,
// the STUN round, and removal. Each test runs in a network namespace of
// its own with only `lo`.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "browser-webrtc/BrowserEndpoint.hpp"
#include "base/linux/UdpSocket.hpp"
#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"
#include "browser-webrtc/tests/HostHarness.hpp"
#include "browser-webrtc/tests/stack/PeerHarness.hpp"

namespace halvern::browser_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::offerText;
using testing::OwnedText;

class HostCInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto error = stack::harness::enterPrivateNetwork();
    ASSERT_FALSE(error) << *error;
  }
  hvw_host* start(const char* stun = nullptr) {
    return hvw_host_start(0, HVW_FLAG_INCLUDE_LOOPBACK, stun, &EventRecorder::callback, &recorder);
  }
  // Accepts `offer`; the id, or 0 with the code in `code`.
  uint64_t accept(hvw_host* host, const std::string& offer, int32_t* code = nullptr, std::string* answer = nullptr) {
    uint64_t id = 0;
    char* text = nullptr;
    const int32_t rc = hvw_accept_offer(host, offer.c_str(), &id, &text);
    if (code) *code = rc;
    if (answer && text) *answer = text;
    hvw_string_free(text);
    return rc == 0 ? id : 0;
  }
  EventRecorder recorder;
};

TEST_F(HostCInterfaceTest, NullHostAndBadArgumentsAreRefused) {
  char* text = nullptr;
  uint64_t id = 0;
  EXPECT_EQ(hvw_set_ice_servers(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(hvw_accept_offer(nullptr, "v=0", &id, &text), -1);
  EXPECT_EQ(hvw_add_remote_candidate(nullptr, 1, "candidate:1 1 udp 1 127.0.0.1 9 typ host"), -1);
  EXPECT_EQ(hvw_restart_ice(nullptr, 1, "v=0", &text), -1);
  EXPECT_EQ(hvw_send(nullptr, 1, 0, nullptr, 0), -1);
  EXPECT_EQ(hvw_buffered_amount(nullptr, 1, 0), -1);
  EXPECT_EQ(hvw_rtt_micros(nullptr, 1), -1);
  EXPECT_EQ(hvw_remote_addresses(nullptr, 1), nullptr);
  EXPECT_EQ(hvw_relayed_addresses(nullptr), nullptr);
  EXPECT_EQ(hvw_remote_fingerprint(nullptr, 1), nullptr);
  hvw_close_session(nullptr, 1);
  hvw_host_free(nullptr);
  hvw_string_free(nullptr);

  hvw_host* host = start();
  ASSERT_NE(host, nullptr);
  const uint8_t byte = 7;
  // Channel 3 is an argument error before the session is looked up.
  EXPECT_EQ(hvw_send(host, 99, 3, &byte, 1), -1);
  EXPECT_EQ(hvw_buffered_amount(host, 99, 3), -1);
  EXPECT_EQ(hvw_send(host, 99, 0, nullptr, 1), -1);
  EXPECT_EQ(hvw_accept_offer(host, nullptr, &id, &text), -1);
  EXPECT_EQ(hvw_accept_offer(host, offerText().c_str(), nullptr, &text), -1);
  EXPECT_EQ(hvw_add_remote_candidate(host, 1, nullptr), -1);
  // Unknown sessions.
  EXPECT_EQ(hvw_send(host, 99, 0, &byte, 1), -3);
  EXPECT_EQ(hvw_buffered_amount(host, 99, 1), -3);
  EXPECT_EQ(hvw_rtt_micros(host, 99), -3);
  EXPECT_EQ(hvw_remote_addresses(host, 99), nullptr);
  EXPECT_EQ(hvw_remote_fingerprint(host, 99), nullptr);
  // No TURN servers: an empty text, not a null one.
  OwnedText relayed{hvw_relayed_addresses(host)};
  ASSERT_NE(relayed.text, nullptr);
  EXPECT_STREQ(relayed.text, "");
  EXPECT_EQ(hvw_set_ice_servers(host, "127.0.0.1:3478, stun.example:3478 ,[::1]:3478", "bad line"), 0);
  hvw_host_free(host);
}

TEST_F(HostCInterfaceTest, OffersAreNumberedFromOneAndRefusedOnesTakeNoId) {
  hvw_host* host = start();
  ASSERT_NE(host, nullptr);
  int32_t code = 0;
  uint64_t id = 77;
  char* text = nullptr;
  EXPECT_EQ(hvw_accept_offer(host, "not sdp", &id, &text), -2);
  EXPECT_EQ(id, 77u);  // nothing stored
  EXPECT_EQ(text, nullptr);
  std::string answer;
  EXPECT_EQ(accept(host, offerText(), &code, &answer), 1u);
  EXPECT_NE(answer.find("a=setup:passive"), std::string::npos) << answer;
  EXPECT_NE(answer.find(" 127.0.0.1 "), std::string::npos) << answer;  // the loopback host candidate
  // Refused by the stack (no fingerprint): no id is used.
  std::string noFingerprint = offerText();
  noFingerprint.erase(noFingerprint.find("a=fingerprint"), noFingerprint.find("a=setup") - noFingerprint.find("a=fingerprint"));
  EXPECT_EQ(accept(host, noFingerprint, &code), 0u);
  EXPECT_EQ(code, -2);
  EXPECT_EQ(accept(host, offerText()), 2u);
  // A session that has not opened channels: -4 on every channel.
  const uint8_t byte = 1;
  EXPECT_EQ(hvw_send(host, 1, 0, &byte, 1), -4);
  EXPECT_EQ(hvw_buffered_amount(host, 2, 2), -4);
  EXPECT_EQ(hvw_rtt_micros(host, 1), 0);
  OwnedText fingerprint{hvw_remote_fingerprint(host, 1)};
  EXPECT_EQ(fingerprint.str(),
            "sha-256 6B:8B:5D:EA:59:04:20:23:29:C8:87:1C:CC:87:32:BE:DD:8C:66:A5:8E:50:55:EA:8C:D3:B6:5C:09:5E:D6:BC");
  OwnedText addresses{hvw_remote_addresses(host, 1)};
  ASSERT_NE(addresses.text, nullptr);
  EXPECT_STREQ(addresses.text, "");
  hvw_host_free(host);
}

// The host candidates of an answer, as "address port".
std::vector<std::string> hostCandidates(const std::string& answer) {
  std::vector<std::string> out;
  for (size_t at = answer.find("a=candidate:"); at != std::string::npos; at = answer.find("a=candidate:", at + 1)) {
    std::istringstream fields(answer.substr(at, answer.find('\r', at) - at));
    std::string foundation, component, transport, priority, address, port, typ, type;
    fields >> foundation >> component >> transport >> priority >> address >> port >> typ >> type;
    if (type == "host") out.push_back(address + " " + port);
  }
  return out;
}

TEST_F(HostCInterfaceTest, OneSocketPerAddressOnTheGivenPortOrAFreeOne) {
  // The namespace's loopback addresses: 127.0.0.1 and ::1.
  hvw_host* host = start();
  ASSERT_NE(host, nullptr);
  std::string answer;
  ASSERT_NE(accept(host, offerText(), nullptr, &answer), 0u);
  auto found = hostCandidates(answer);
  ASSERT_EQ(found.size(), 2u) << answer;
  EXPECT_TRUE(found[0].starts_with("127.0.0.1 "));
  EXPECT_TRUE(found[1].starts_with("::1 "));
  const std::string freePort = found[0].substr(found[0].find(' ') + 1);
  hvw_host_free(host);

  // A fixed port on both; an address where it is taken is skipped.
  boost::asio::io_context io;
  const uint16_t port = static_cast<uint16_t>(std::stoi(freePort));
  auto taken = base::UdpSocket::bind(io, base::SocketAddress(*base::parseIpAddress("127.0.0.1"), port));
  ASSERT_TRUE(taken);
  host = hvw_host_start(port, HVW_FLAG_INCLUDE_LOOPBACK, nullptr, &EventRecorder::callback, &recorder);
  ASSERT_NE(host, nullptr);
  answer.clear();
  ASSERT_NE(accept(host, offerText(), nullptr, &answer), 0u);
  EXPECT_EQ(hostCandidates(answer), std::vector<std::string>{"::1 " + freePort}) << answer;
  hvw_host_free(host);
  (*taken)->close();
  host = hvw_host_start(port, HVW_FLAG_INCLUDE_LOOPBACK, nullptr, &EventRecorder::callback, &recorder);
  ASSERT_NE(host, nullptr);
  answer.clear();
  ASSERT_NE(accept(host, offerText(), nullptr, &answer), 0u);
  EXPECT_EQ(hostCandidates(answer), (std::vector<std::string>{"127.0.0.1 " + freePort, "::1 " + freePort}));
  hvw_host_free(host);
}

TEST_F(HostCInterfaceTest, RelayOnlyOffersNoCandidateBeforeARelayExists) {
  hvw_host* host = hvw_host_start(0, HVW_FLAG_INCLUDE_LOOPBACK | HVW_FLAG_RELAY_ONLY, nullptr,
                                  &EventRecorder::callback, &recorder);
  ASSERT_NE(host, nullptr);
  std::string answer;
  ASSERT_EQ(accept(host, offerText(), nullptr, &answer), 1u);
  EXPECT_EQ(answer.find("a=candidate"), std::string::npos) << answer;
  hvw_host_free(host);
}

TEST_F(HostCInterfaceTest, WithoutLoopbackTheOnlyInterfaceIsNotUsable) {
  // The namespace has nothing but `lo`.
  EXPECT_EQ(hvw_host_start(0, 0, nullptr, &EventRecorder::callback, &recorder), nullptr);
}

TEST_F(HostCInterfaceTest, CertificatesAreMadeCheckedAndUsed) {
  std::vector<uint8_t> der(2048);
  std::vector<uint8_t> key(2048);
  size_t derLength = 0;
  size_t keyLength = 0;
  EXPECT_EQ(hvw_generate_certificate(nullptr, 2048, &derLength, key.data(), 2048, &keyLength), -1);
  EXPECT_EQ(hvw_generate_certificate(der.data(), 2048, &derLength, key.data(), 2048, nullptr), -1);
  ASSERT_EQ(hvw_generate_certificate(der.data(), der.size(), &derLength, key.data(), key.size(), &keyLength), 0);
  ASSERT_GT(derLength, 0u);
  ASSERT_GT(keyLength, 0u);
  // Too short for any certificate (each new one differs in length by a few
  // bytes of signature): nothing written, lengths untouched.
  size_t shortDer = 12345;
  size_t shortKey = 678;
  EXPECT_EQ(hvw_generate_certificate(der.data(), derLength / 2, &shortDer, key.data(), 2048, &shortKey), -5);
  EXPECT_EQ(hvw_generate_certificate(der.data(), 2048, &shortDer, key.data(), keyLength / 2, &shortKey), -5);
  EXPECT_EQ(shortDer, 12345u);
  EXPECT_EQ(shortKey, 678u);

  EXPECT_EQ(hvw_host_start_with_certificate(0, 1, nullptr, der.data(), derLength, key.data(), 0,
                                            &EventRecorder::callback, &recorder),
            nullptr);
  EXPECT_EQ(hvw_host_start_with_certificate(0, 1, nullptr, nullptr, derLength, key.data(), keyLength,
                                            &EventRecorder::callback, &recorder),
            nullptr);
  hvw_host* host = hvw_host_start_with_certificate(0, 1, nullptr, der.data(), derLength, key.data(), keyLength,
                                                   &EventRecorder::callback, &recorder);
  ASSERT_NE(host, nullptr);
  std::string answer;
  ASSERT_EQ(accept(host, offerText(), nullptr, &answer), 1u);
  der.resize(derLength);
  key.resize(keyLength);
  const std::string fingerprint = BrowserEndpoint::Certificate{der, key}.fingerprint();
  EXPECT_NE(answer.find("a=fingerprint:" + fingerprint), std::string::npos) << answer;
  hvw_host_free(host);
}

TEST_F(HostCInterfaceTest, RestartAndCandidatesCheckTheirTextsFirst) {
  hvw_host* host = start();
  ASSERT_NE(host, nullptr);
  const uint64_t id = accept(host, offerText());
  ASSERT_EQ(id, 1u);
  char* text = nullptr;
  struct Case {
    const char* name;
    uint64_t session;
    std::string offer;
    int32_t code;
  };
  // A bad offer wins over an unknown session; a restart needs a connection.
  const Case restarts[] = {
      {"garbage, unknown session", 99, "garbage", -2},
      {"unknown session", 99, offerText(), -3},
      {"not connected yet", id, offerText(), -2},
  };
  for (const auto& c : restarts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hvw_restart_ice(host, c.session, c.offer.c_str(), &text), c.code);
    EXPECT_EQ(text, nullptr);
  }
  struct CandidateCase {
    const char* text;
    uint64_t session;
    int32_t code;
  };
  const CandidateCase candidates[] = {
      {"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0", id, 0},
      {"  \ta=candidate:2 1 udp 2122260223 127.0.0.1 50001 typ host\r\n", id, 0},
      {"a=a=candidate:3 1 udp 2122260223 127.0.0.1 50002 typ host", id, 0},
      {"candidate:4 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active", id, 0},  // parsed, not used
      {"candidate:5 1 udp 2122260223 0bd0e1c8-5e56-4f66-a7e2-2b3a2c1d4e5f.local 50003 typ host", id, 0},
      {"", id, -2},
      {"candidate:broken", id, -2},
      {"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", 99, -3},
  };
  for (const auto& c : candidates) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hvw_add_remote_candidate(host, c.session, c.text), c.code);
  }
  hvw_host_free(host);
}

TEST_F(HostCInterfaceTest, CloseQueuesOneClosedEventOnTheIoThread) {
  hvw_host* host = start();
  ASSERT_NE(host, nullptr);
  // The callback runs with no lock of the host held: it may call back in.
  std::atomic<int> reentered{0};
  recorder.onEvent = [&](const testing::RecordedEvent& e) {
    OwnedText addresses{hvw_remote_addresses(host, e.session)};
    OwnedText relayed{hvw_relayed_addresses(host)};
    hvw_close_session(host, e.session);
    if (relayed.text) reentered.fetch_add(1);
  };
  const uint64_t id = accept(host, offerText());
  ASSERT_EQ(id, 1u);
  hvw_close_session(host, 42);  // unknown: nothing
  hvw_close_session(host, id);
  hvw_close_session(host, id);  // gone already: nothing
  ASSERT_TRUE(recorder.waitFor([&](const auto& events) { return !events.empty(); }, 5s));
  // Another turn of the loop (a new session and its removal) passes first.
  const uint64_t second = accept(host, offerText());
  hvw_close_session(host, second);
  ASSERT_TRUE(recorder.waitHandled(2, 5s));
  EXPECT_EQ(recorder.count(HVW_EVENT_CLOSED, id), 1u);
  EXPECT_EQ(recorder.count(HVW_EVENT_CLOSED, 42), 0u);
  EXPECT_EQ(recorder.threads(), std::set<std::string>{"halvern-webrtc"});
  EXPECT_EQ(reentered.load(), 2);
  EXPECT_EQ(hvw_send(host, id, 0, nullptr, 0), -3);
  hvw_host_free(host);
}

TEST_F(HostCInterfaceTest, AFloodOfOffersIsCappedAndLeavesNoThreadBehind) {
  hvw_host* host = start();
  ASSERT_NE(host, nullptr);
  size_t accepted = 0;
  size_t maxSpareThreads = 0;
  int32_t code = 0;
  for (int i = 0; i < 80; ++i) {
    if (accept(host, offerText(), &code) != 0) ++accepted;
    maxSpareThreads = std::max(maxSpareThreads, testing::threadsNamed("hvw-spare"));
  }
  EXPECT_EQ(accepted, 64u);
  EXPECT_EQ(code, -2);
  // Offers in quick succession make their own peer objects rather than
  // starting a spare thread each; the one spare thread carries its name
  // (Linux takes at most 15 characters).
  EXPECT_EQ(maxSpareThreads, 1u);
  EXPECT_EQ(testing::threadsNamed("halvern-webrtc"), 1u);
  hvw_close_session(host, 1);
  EXPECT_NE(accept(host, offerText()), 0u);  // room again
  hvw_host_free(host);
  // Freed with 64 sessions open: every thread of the host was joined.
  EXPECT_EQ(testing::threadsNamed("halvern-webrtc"), 0u);
  EXPECT_EQ(testing::threadsNamed("hvw-spare"), 0u);
}

TEST_F(HostCInterfaceTest, ASessionThatNeverConnectsIsRemovedAfterTwentySeconds) {
  hvw_host* host = start();
  ASSERT_NE(host, nullptr);
  const auto made = std::chrono::steady_clock::now();
  const uint64_t id = accept(host, offerText());
  ASSERT_TRUE(recorder.waitFor([&](const auto& events) { return !events.empty(); }, 30s));
  const auto after = std::chrono::steady_clock::now() - made;
  EXPECT_EQ(recorder.count(HVW_EVENT_CLOSED, id), 1u);
  EXPECT_GE(after, 19s);
  EXPECT_LE(after, 23s);
  hvw_host_free(host);
}

// A Binding success answering the host's own STUN request, as a server sends it.
std::vector<uint8_t> bindingAnswer(std::span<const uint8_t> request, const base::SocketAddress& mapped) {
  const auto message = stun::Message::parse(request);
  std::vector<uint8_t> out(128);
  stun::Writer w(out, 0x0101, message->transactionId());
  w.attrXorAddress(stun::attr::kXorMappedAddress, mapped);
  out.resize(*w.finish());
  return out;
}

TEST_F(HostCInterfaceTest, StunRoundsFollowTheListAndCountOnlyTheServersOwnAnswers) {
  boost::asio::io_context io;  // only binds: the sockets are used directly
  auto bound = base::UdpSocket::bind(io, *base::parseSocketAddress("127.0.0.1:0"));
  auto other = base::UdpSocket::bind(io, *base::parseSocketAddress("127.0.0.1:0"));
  ASSERT_TRUE(bound && other);
  auto& server = *bound;
  auto& stranger = *other;
  const std::string stunText = base::formatSocketAddress(server->localEndpoint());
  hvw_host* host = start(stunText.c_str());
  ASSERT_NE(host, nullptr);
  std::vector<uint8_t> buffer(2048);
  pollfd p{server->nativeHandle(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  const auto got = server->receiveFrom(buffer);
  ASSERT_TRUE(got);
  const auto request = std::span<const uint8_t>(buffer.data(), got->length);
  ASSERT_EQ(request.size(), 20u);
  // The right transaction id from the wrong sender comes first, then the
  // server's own answer with another mapped address.
  const auto forged = bindingAnswer(request, *base::parseSocketAddress("203.0.113.7:4444"));
  const auto genuine = bindingAnswer(request, *base::parseSocketAddress("203.0.113.8:5555"));
  ASSERT_TRUE(stranger->send(got->from, forged));
  ASSERT_TRUE(server->send(got->from, genuine));
  std::string answer;
  for (int i = 0; i < 100 && answer.find("typ srflx") == std::string::npos; ++i) {
    answer.clear();
    const uint64_t id = accept(host, offerText(), nullptr, &answer);
    hvw_close_session(host, id);
    if (answer.find("typ srflx") == std::string::npos) std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(answer.find(" 203.0.113.8 5555 typ srflx"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("203.0.113.7"), std::string::npos) << answer;

  // The same list again: no new round.
  ASSERT_EQ(hvw_set_ice_servers(host, stunText.c_str(), nullptr), 0);
  EXPECT_EQ(::poll(&p, 1, 300), 0);
  // Another list: a new round at once, and the old mapping is forgotten.
  const std::string otherText = base::formatSocketAddress(stranger->localEndpoint());
  ASSERT_EQ(hvw_set_ice_servers(host, otherText.c_str(), nullptr), 0);
  pollfd q{stranger->nativeHandle(), POLLIN, 0};
  EXPECT_EQ(::poll(&q, 1, 5000), 1);
  answer.clear();
  hvw_close_session(host, accept(host, offerText(), nullptr, &answer));
  EXPECT_EQ(answer.find("typ srflx"), std::string::npos) << answer;
  hvw_host_free(host);
}

}  // namespace
}  // namespace halvern::browser_webrtc
