/*
 * Runs a TURN client without sockets or real time: a test polls the requests the client writes,
 * builds a reply from each one and hands it back as if it came from the server. The helpers share
 * one clock value, which none of them advances, and one long-term key that signs the success
 * replies. Most tests need allocate() first, since it takes the client through the 401 exchange to
 * the Allocated state.
 */
#pragma once

// The fixture of the TURN client tests: a client on a fixed clock and the
// answers a server would give, built with the codec.

#include <gtest/gtest.h>

#include <vector>

#include "browser-webrtc/src/stun/ChannelData.hpp"
#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/XorAddress.hpp"
#include "browser-webrtc/src/turn/TurnClient.hpp"
#include "browser-webrtc/tests/Hex.hpp"
#include "browser-webrtc/tests/TurnTestServer.hpp"

namespace halvern::browser_webrtc::testing {

using stun::Message;
using stun::MessageClass;
using stun::Writer;
namespace attr = stun::attr;

// Times are in microseconds.
inline constexpr uint64_t kMs = 1'000;
inline constexpr uint64_t kS = 1'000'000;

// The text must be a valid address with a port, as the parse result is dereferenced unchecked.
inline base::SocketAddress addr(std::string_view s) { return *base::parseSocketAddress(s); }

class TurnClientTest : public ::testing::Test {
 protected:
  const base::SocketAddress server_ = addr("127.0.0.1:3478");
  const base::SocketAddress relayed_ = addr("127.0.0.1:50000");
  const base::SocketAddress peer_ = addr("127.0.0.1:40000");
  TurnClient client_{server_, "user", "secret", 0, countingRandom()};
  // Has to match the client's user and secret above and the realm that unauthorized() sends,
  // because both sides derive the key from these three texts.
  const stun::IntegrityKey key_ = stun::longTermKey("user", "realm", "secret");
  uint64_t now_ = 0;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(2048);

  // The next request the client writes now, if any.
  std::optional<std::vector<uint8_t>> poll() {
    const auto length = client_.pollTransmit(now_, buffer_);
    if (!length) return std::nullopt;
    // Returns a copy, since the next poll overwrites buffer_.
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + static_cast<long>(*length));
  }
  std::vector<std::vector<uint8_t>> pollAll() {
    std::vector<std::vector<uint8_t>> all;
    while (auto r = poll()) all.push_back(std::move(*r));
    return all;
  }
  TurnInput deliver(std::span<const uint8_t> datagram) { return client_.handleInput(datagram, server_, now_); }

  std::vector<uint8_t> unauthorized(std::span<const uint8_t> request, int code, std::string_view nonce,
                                    bool withRealm = true) {
    // No key is passed, unlike in the success replies: the client may not know the realm yet and
    // so has no key to check.
    return answer(request, MessageClass::error, [&](Writer& w) {
      errorCode(w, code);
      if (withRealm) w.attrText(attr::kRealm, "realm");
      w.attrText(attr::kNonce, nonce);
    });
  }
  std::vector<uint8_t> allocateSuccess(std::span<const uint8_t> request, std::optional<uint32_t> lifetime = 600) {
    return answer(
        request, MessageClass::success,
        [&](Writer& w) {
          w.attrXorAddress(attr::kXorRelayedAddress, relayed_);
          w.attrXorAddress(attr::kXorMappedAddress, addr("127.0.0.1:7000"));
          // Passing nullopt leaves LIFETIME out, to exercise the client's handling of a reply
          // without it.
          if (lifetime) w.attrU32(attr::kLifetime, *lifetime);
        },
        key_);
  }
  std::vector<uint8_t> success(std::span<const uint8_t> request) {
    return answer(request, MessageClass::success, {}, key_);
  }

  // The usual start: Allocate, 401, authenticated Allocate, success.
  void allocate(std::optional<uint32_t> lifetime = 600) {
    // The order matters, as each reply is built from the request it answers. A failed ASSERT
    // leaves only this helper, so the calling test still runs on.
    auto first = poll();
    ASSERT_TRUE(first);
    ASSERT_EQ(deliver(unauthorized(*first, 401, "n1")).kind, TurnInput::Kind::Handled);
    auto second = poll();
    ASSERT_TRUE(second);
    ASSERT_EQ(deliver(allocateSuccess(*second, lifetime)).kind, TurnInput::Kind::Handled);
    ASSERT_EQ(client_.state(), TurnState::Allocated);
  }

  // Answers every request the client has now with success.
  void answerAll() {
    // All requests are collected before the first reply is delivered, so any that the replies
    // trigger wait for the next poll.
    for (const auto& r : pollAll()) (void)deliver(success(r));
  }
};

// The request must parse, as the result is dereferenced unchecked.
inline uint16_t methodOf(std::span<const uint8_t> request) { return Message::parse(request)->method(); }

}  // namespace halvern::browser_webrtc::testing
