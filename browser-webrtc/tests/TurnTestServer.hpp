#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stun/Integrity.hpp"
#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"

namespace halvern::browser_webrtc::testing {

// Builds the answers of a TURN server to requests a client wrote, for tests
// that drive the client on a fixed clock (the real server is in the tests
// against coturn).
inline std::vector<uint8_t> answer(std::span<const uint8_t> request, stun::MessageClass cls,
                                   const std::function<void(stun::Writer&)>& attributes = {},
                                   std::optional<stun::IntegrityKey> key = std::nullopt) {
  const auto m = stun::Message::parse(request);
  std::vector<uint8_t> out(1024);
  stun::Writer w(out, stun::messageType(m ? m->method() : 0, cls), m ? m->transactionId() : stun::TransactionId{});
  if (attributes) attributes(w);
  const auto length = key ? w.finishWithIntegrity(*key) : w.finish();
  out.resize(length.value_or(0));
  return out;
}

inline void errorCode(stun::Writer& w, int code) {
  const uint8_t value[4] = {0, 0, static_cast<uint8_t>(code / 100), static_cast<uint8_t>(code % 100)};
  w.attr(stun::attr::kErrorCode, value);
}

inline std::string text(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Random bytes that count up, so ids differ and runs repeat.
inline stun::RandomSource countingRandom() {
  auto next = std::make_shared<uint8_t>(0);
  return [next](std::span<uint8_t> out) {
    for (auto& b : out) b = ++*next;
  };
}

}  // namespace halvern::browser_webrtc::testing
