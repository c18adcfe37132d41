// The host library through its C interface against aiortc as the browser,
// on loopback inside a network namespace of each test's own. The host
// echoes every message from inside its event callback.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "browser-webrtc/tests/HostHarness.hpp"

namespace halvern::browser_webrtc {
namespace {

using namespace std::chrono_literals;
using stack::harness::ChildProcess;
using testing::EventRecorder;
using testing::OwnedText;
using testing::RecordedEvent;

const std::string kPeer = std::string(HALVERN_SOURCE_DIR) + "/browser-webrtc/tests/stack/peers/aiortc_peer.py";

class HostAiortcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto error = stack::harness::enterPrivateNetwork();
    ASSERT_FALSE(error) << *error;
    recorder.onEvent = [this](const RecordedEvent& e) {
      // A callback may call back into its host.
      if (e.type == HVW_EVENT_MESSAGE && echo.load()) {
        const int64_t sent = hvw_send(host, e.session, e.channel, e.bytes.data(), e.bytes.size());
        if (sent < 0) echoFailures.fetch_add(1);
      }
    };
    host = hvw_host_start(0, HVW_FLAG_INCLUDE_LOOPBACK, nullptr, &EventRecorder::callback, &recorder);
    ASSERT_NE(host, nullptr);
  }
  void TearDown() override { hvw_host_free(host); }

  // Runs aiortc in `mode` until it reports a result; the session id.
  uint64_t connect(ChildProcess& child) {
    uint64_t session = 0;
    const bool done = testing::pumpChild(
        child,
        [&](const nlohmann::json& j) {
          const std::string event = j.value("event", "");
          if (event == "offer") {
            offer = j.at("sdp").get<std::string>();
            char* answer = nullptr;
            EXPECT_EQ(hvw_accept_offer(host, offer.c_str(), &session, &answer), 0);
            nlohmann::json reply;
            reply["sdp"] = answer ? answer : "";
            hvw_string_free(answer);
            child.writeLine(reply.dump());
          } else if (event == "echo") {
            echoOk[j.at("label").get<std::string>()] = j.at("ok").get<bool>();
          } else if (event == "result") {
            result = j.at("result").get<std::string>();
          } else if (event == "closed-a") {
            closedA = true;  // may come in the same read as the result
          }
        },
        [&] { return !result.empty(); }, 40s);
    EXPECT_TRUE(done);
    return session;
  }

  EventRecorder recorder;
  hvw_host* host = nullptr;
  std::atomic<bool> echo{true};
  std::atomic<int> echoFailures{0};
  std::string offer;
  std::string result;
  bool closedA = false;
  std::map<std::string, bool> echoOk;
};

bool has(const std::vector<RecordedEvent>& events, int32_t type, uint64_t session, uint32_t channel = 0) {
  return std::any_of(events.begin(), events.end(), [&](const RecordedEvent& e) {
    return e.type == type && e.session == session && e.channel == channel;
  });
}

TEST_F(HostAiortcTest, EchoesOnAllThreeChannelsInBothDtlsRolesAndOverIpv6) {
  for (const char* mode : {"echo", "passive", "ipv6"}) {
    SCOPED_TRACE(mode);
    result.clear();
    closedA = false;
    echoOk.clear();
    ChildProcess child = stack::harness::startLinePeer({"/usr/bin/python3", kPeer, mode});
    const uint64_t session = connect(child);
    ASSERT_EQ(result, "echoed");
    for (const char* label : {"v", "c", "a"}) EXPECT_TRUE(echoOk[label]) << label;
    const auto events = recorder.events();
    EXPECT_TRUE(has(events, HVW_EVENT_CONNECTED, session));
    for (uint32_t channel = 0; channel < 3; ++channel) EXPECT_TRUE(has(events, HVW_EVENT_CHANNEL_OPEN, session, channel));
    EXPECT_EQ(echoFailures.load(), 0);
    EXPECT_EQ(recorder.threads(), std::set<std::string>{"halvern-webrtc"});

    OwnedText fingerprint{hvw_remote_fingerprint(host, session)};
    EXPECT_EQ(fingerprint.str(), "sha-256 " + testing::sdpFingerprint(offer));
    OwnedText addresses{hvw_remote_addresses(host, session)};
    EXPECT_TRUE(addresses.str().starts_with(std::string(mode) == "ipv6" ? "[::1]:" : "127.0.0.1:")) << addresses.str();
    // aiortc closes "a", which keeps the session (a second later it closes
    // the connection).
    testing::pumpChild(child, [&](const nlohmann::json& j) { closedA = closedA || j.value("event", "") == "closed-a"; },
                       [&] { return closedA; }, 10s);
    ASSERT_TRUE(closedA);
    for (int i = 0; i < 50 && hvw_send(host, session, 2, nullptr, 0) != -4; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hvw_send(host, session, 2, nullptr, 0), -4);
    EXPECT_GE(hvw_send(host, session, 1, nullptr, 0), 0);
    ASSERT_TRUE(recorder.waitFor([&](const auto& e) { return has(e, HVW_EVENT_CLOSED, session); }, 10s));
    EXPECT_EQ(recorder.count(HVW_EVENT_CLOSED, session), 1u);
    EXPECT_EQ(hvw_send(host, session, 1, nullptr, 0), -3);
  }
}

TEST_F(HostAiortcTest, SendsReportTheBufferAndRefuseWhatDoesNotFit) {
  ChildProcess child = stack::harness::startLinePeer({"/usr/bin/python3", kPeer, "hold"});
  const uint64_t session = connect(child);
  ASSERT_EQ(result, "echoed");
  echo = false;
  // An empty message is a message.
  EXPECT_GE(hvw_send(host, session, 0, nullptr, 0), 0);
  EXPECT_GE(hvw_buffered_amount(host, session, 1), 0);
  // 64 KiB messages on the reliable channel until the 1 MiB buffer is full.
  const std::vector<uint8_t> big(65536, 0x5A);
  int64_t last = 0;
  bool full = false;
  for (int i = 0; i < 40 && !full; ++i) {
    const int64_t sent = hvw_send(host, session, 1, big.data(), big.size());
    ASSERT_TRUE(sent >= 0 || sent == -5) << sent;
    if (sent == -5) {
      full = true;
      // Nothing was queued: the buffer holds what it held.
      EXPECT_LE(hvw_buffered_amount(host, session, 1), last);
      EXPECT_GT(last + static_cast<int64_t>(big.size()), 1'048'576 - 3 * 65536);
    } else {
      // The I/O thread may hand acknowledged data off meanwhile.
      EXPECT_LE(hvw_buffered_amount(host, session, 1), sent);
      last = sent;
    }
  }
  EXPECT_TRUE(full);
  // Once the browser has taken it, there is room again.
  for (int i = 0; i < 500 && hvw_buffered_amount(host, session, 1) != 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(hvw_buffered_amount(host, session, 1), 0);
  EXPECT_GE(hvw_send(host, session, 1, big.data(), big.size()), 0);
  // Data acknowledged by the browser is evidence that it is there.
  EXPECT_GE(recorder.count(HVW_EVENT_PEER_ALIVE, session), 1u);
  // The selected pair's round trip, from the stack's statistics.
  std::this_thread::sleep_for(1200ms);
  EXPECT_GT(hvw_rtt_micros(host, session), 0);
  child.writeLine("");
}

TEST_F(HostAiortcTest, ASessionWhoseBrowserStoppedAnsweringIsReportedGone) {
  ChildProcess child = stack::harness::startLinePeer({"/usr/bin/python3", kPeer, "hold"});
  const uint64_t session = connect(child);
  ASSERT_EQ(result, "echoed");
  ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
  const auto stopped = std::chrono::steady_clock::now();
  // Consent (RFC 7675) runs out after 30 s without an answer.
  ASSERT_TRUE(recorder.waitFor([&](const auto& e) { return has(e, HVW_EVENT_CLOSED, session); }, 45s));
  const auto after = std::chrono::steady_clock::now() - stopped;
  EXPECT_GE(after, 20s);
  EXPECT_EQ(recorder.count(HVW_EVENT_CLOSED, session), 1u);
  ::kill(child.pid(), SIGCONT);
}

}  // namespace
}  // namespace halvern::browser_webrtc
