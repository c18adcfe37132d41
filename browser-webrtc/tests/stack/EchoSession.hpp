/*
 * Lets a child process and a PeerConnection negotiate and exchange messages while a test waits on
 * a condition. One call to run feeds two callbacks: lines from the child bring offers, whose
 * answers are written back to it, and events from the peer bring messages, which are echoed. Both
 * callbacks record what they see in one Outcome, which the done predicate reads during the run and
 * the test reads afterwards.
 */
#pragma once

// One offering peer in a child process against our answering PeerConnection,
// which echoes every message back on its channel.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser-webrtc/src/stack/PeerConnection.hpp"
#include "browser-webrtc/tests/stack/PeerHarness.hpp"

namespace halvern::browser_webrtc::stack::harness {

using Event = PeerConnection::Event;

// Filled from two sides: peer events give the connection, channel and stats fields, while the
// child's lines give the offers, echo verdicts, states and results. Nothing is reset, so ended
// stays true once set.
struct Outcome {
  bool connected = false;
  bool ended = false;
  // Entries stay after a channel closes, because later events carry only the id and the label is
  // looked up here.
  std::map<std::string, uint16_t> opened;  // label -> channel id
  std::set<std::string> closedLabels;
  std::map<std::string, int> received;  // label -> messages
  std::map<std::string, bool> echoOk;   // from aiortc
  std::vector<std::string> peerStates;
  std::string result;
  bool peerClosedA = false;
  bool sawStats = false;
  int offers = 0;
  nlohmann::json resultJson;

  // For failure messages.
  [[nodiscard]] std::string describe() const {
    std::string out = "connected=" + std::to_string(connected) + " ended=" + std::to_string(ended) + " opened:";
    for (const auto& [label, id] : opened) out += " " + label;
    out += " received:";
    for (const auto& [label, n] : received) out += " " + label + "=" + std::to_string(n);
    out += " peer states:";
    for (const auto& s : peerStates) out += " " + s;
    return out + " result=" + result;
  }
};

// Runs an offering peer (a child process speaking JSON lines) against a
// fresh PeerDriver that echoes every message on the channel it came on.
class EchoSession {
 public:
  explicit EchoSession(ChildProcess child, const char* bindTo = "127.0.0.1:0")
      : child_(std::move(child)), driver_(PeerDriver::defaultConfig(), bindTo) {}

  // Until `done(outcome)` or the timeout.
  bool run(const std::function<bool(const Outcome&)>& done, std::chrono::milliseconds timeout) {
    auto onEvent = [this](Event& e) { onPeerEvent(e); };
    auto onLine = [this](const std::string& line) { onChildLine(line); };
    return driver_.run(onEvent, &child_, onLine,
                       [&] {
                         // Checked here as well as after each event, so that an end which brings
                         // no event is still recorded before done looks.
                         if (!driver_.peer().isAlive()) outcome_.ended = true;
                         return done(outcome_);
                       },
                       timeout);
  }

  PeerDriver& driver() { return driver_; }
  Outcome& outcome() { return outcome_; }
  // Set when an offer could not be answered. The child then gets no reply and the run goes on, so
  // a test reads this afterwards to learn the cause.
  std::optional<StackError> answerError;

 private:
  void onPeerEvent(Event& e) {
    auto& peer = driver_.peer();
    switch (e.kind) {
      case Event::Kind::connected:
        outcome_.connected = true;
        break;
      case Event::Kind::channelOpen:
        outcome_.opened[e.label] = e.channel;
        break;
      case Event::Kind::channelData: {
        // Finds the label by id. An id that was never opened counts nowhere, yet its message is
        // still echoed.
        for (const auto& [label, id] : outcome_.opened) {
          if (id == e.channel) ++outcome_.received[label];
        }
        // A write can fall short in two ways, with an error or with false for lack of room. Both
        // fail the test, since the message is not tried again.
        const auto written = peer.write(e.channel, e.data, e.binary);
        EXPECT_TRUE(written && *written) << (written ? "no room" : written.error().message);
        break;
      }
      case Event::Kind::channelClose:
        for (const auto& [label, id] : outcome_.opened) {
          if (id == e.channel) outcome_.closedLabels.insert(label);
        }
        break;
      case Event::Kind::stats:
        if (e.selectedRemote) outcome_.sawStats = true;
        break;
      case Event::Kind::iceConnectionState:
        break;
    }
    if (!peer.isAlive()) outcome_.ended = true;
  }

  void onChildLine(const std::string& line) {
    // Parsing without exceptions lets ordinary text printed by the child be skipped. An object
    // without "event" gives an empty name and matches no branch, but a known event must carry its
    // fields, because at() throws on a missing one.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) return;
    const std::string event = j.value("event", "");
    if (event == "offer") {
      ++outcome_.offers;
      auto answer = driver_.answer(j.at("sdp").get<std::string>());
      if (!answer) {
        answerError = answer.error();
        return;
      }
      nlohmann::json reply;
      reply["sdp"] = *answer;
      child_.writeLine(reply.dump());
    } else if (event == "echo") {
      outcome_.echoOk[j.at("label").get<std::string>()] = j.at("ok").get<bool>();
    } else if (event == "state") {
      outcome_.peerStates.push_back(j.at("state").get<std::string>());
    } else if (event == "result") {
      outcome_.result = j.at("result").get<std::string>();
      outcome_.resultJson = j;
    } else if (event == "closed-a") {
      outcome_.peerClosedA = true;
    }
  }

  ChildProcess child_;
  PeerDriver driver_;
  Outcome outcome_;
};

}  // namespace halvern::browser_webrtc::stack::harness
