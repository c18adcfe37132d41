#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"

namespace halvern::browser_webrtc::stun {

// Builds one STUN message in a caller's buffer; never allocates. The writer
// keeps the header's length field current after every attribute. Once
// something does not fit it stops being ok and writes nothing more; a
// message whose writer is not ok must not be sent (finish gives nothing).
class Writer {
 public:
  // Writes the header: type, length 0, cookie, id. Ok only when all 20 bytes fit.
  Writer(std::span<uint8_t> buffer, uint16_t type, const TransactionId& id);

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] size_t size() const { return position_; }
  [[nodiscard]] const TransactionId& transactionId() const { return id_; }

  // Type, value length, value, zero padding to a multiple of 4.
  Writer& attr(uint16_t type, std::span<const uint8_t> value);
  Writer& attrText(uint16_t type, std::string_view value);
  Writer& attrU32(uint16_t type, uint32_t value);
  Writer& attrXorAddress(uint16_t type, const base::SocketAddress& address);

  // MESSAGE-INTEGRITY (HMAC-SHA1 with `key` over everything before it, the
  // length field already counting the 24 bytes it adds).
  Writer& integrity(std::span<const uint8_t> key);
  // FINGERPRINT: CRC-32 of everything before it XOR 0x5354554E; must be last.
  Writer& fingerprint();

  // The message's length when ok.
  [[nodiscard]] std::optional<size_t> finish() const;
  // integrity(key), then finish().
  [[nodiscard]] std::optional<size_t> finishWithIntegrity(std::span<const uint8_t> key);

 private:
  bool reserve(size_t bytes);
  void setLength(size_t attributesLength);

  std::span<uint8_t> buffer_;
  TransactionId id_;
  size_t position_ = 0;
  bool ok_ = false;
};

}  // namespace halvern::browser_webrtc::stun
