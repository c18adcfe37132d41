// The STUN decoder on arbitrary datagrams: header checks, the attribute
// walk, XOR addresses, integrity and fingerprint checks, and the summary.
#include <cstddef>
#include <cstdint>
#include <span>

#include "browser-webrtc/src/stun/Message.hpp"
#include "browser-webrtc/src/stun/Summary.hpp"
#include "browser-webrtc/src/stun/XorAddress.hpp"

using namespace halvern::browser_webrtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  (void)stun::summary(datagram);
  const auto message = stun::Message::parse(datagram);
  if (!message) return 0;
  const auto id = message->transactionId();
  size_t total = 0;
  message->forEachAttribute([&](const stun::Attribute& a) {
    // Every value lies inside the datagram.
    if (a.value.data() < data || a.value.data() + a.value.size() > data + size) __builtin_trap();
    total += a.value.size();
    if (a.type == stun::attr::kXorMappedAddress || a.type == stun::attr::kXorPeerAddress ||
        a.type == stun::attr::kXorRelayedAddress) {
      if (const auto address = stun::decodeXorAddress(a.value, id)) {
        // What decodes encodes back to the same address.
        const auto again = stun::encodeXorAddress(*address, id);
        if (stun::decodeXorAddress(again.view(), id) != address) __builtin_trap();
      }
    }
  });
  (void)total;
  for (const uint16_t type : {stun::attr::kUsername, stun::attr::kErrorCode, stun::attr::kLifetime,
                              stun::attr::kData, stun::attr::kNonce, stun::attr::kFingerprint}) {
    if (const auto a = message->attr(type)) (void)stun::readU32(a->value);
  }
  static const uint8_t kKey[16] = {1, 2, 3};
  (void)message->verifyIntegrity(kKey);
  (void)message->verifyFingerprint();
  return 0;
}
