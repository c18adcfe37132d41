#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>

#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"

namespace halvern::browser_webrtc::stun {

enum class StunError : uint8_t {
  tooShort,     // fewer than 20 bytes
  notStun,      // the first byte has one of its top two bits set
  badCookie,    // bytes 4-7 are not 0x2112A442
  badLength,    // length field + 20 differs from the datagram, or is not a multiple of 4
};

// One attribute inside a message: `offset` is where its 4-byte header starts.
struct Attribute {
  uint16_t type = 0;
  size_t offset = 0;
  std::span<const uint8_t> value;
};

// A read-only view of a received STUN message. It borrows the datagram,
// which must outlive it. Attribute lookups never read past the message.
class Message {
 public:
  // Checks the header: at least 20 bytes, first byte at most 0x3F, the magic
  // cookie, length field + 20 equal to the datagram length, length a
  // multiple of 4. Attributes are not checked here: lookups stop at the
  // first one that runs past the end.
  [[nodiscard]] static std::expected<Message, StunError> parse(std::span<const uint8_t> datagram);

  [[nodiscard]] uint16_t type() const;
  [[nodiscard]] uint16_t method() const { return methodOf(type()); }
  [[nodiscard]] MessageClass messageClass() const { return classOf(type()); }
  [[nodiscard]] TransactionId transactionId() const;
  [[nodiscard]] std::span<const uint8_t> bytes() const { return bytes_; }

  // The first attribute of `type`. Attributes after MESSAGE-INTEGRITY are
  // not covered by it and are ignored, FINGERPRINT excepted.
  [[nodiscard]] std::optional<Attribute> attr(uint16_t type) const;

  // The attribute at `offset` (20 for the first), or nothing when its header
  // or value would pass the end.
  [[nodiscard]] std::optional<Attribute> attributeAt(size_t offset) const;
  // Where the attribute after `a` starts (its value padded to 4 bytes).
  [[nodiscard]] static size_t nextOffset(const Attribute& a) { return a.offset + 4 + ((a.value.size() + 3) & ~size_t{3}); }

  // Calls f(const Attribute&) for every attribute in order until one runs
  // past the end (or f returns false, when it returns bool).
  template <typename F>
  void forEachAttribute(F&& f) const {
    for (auto a = attributeAt(kHeaderSize); a; a = attributeAt(nextOffset(*a))) {
      if constexpr (std::is_same_v<decltype(f(*a)), bool>) {
        if (!f(*a)) return;
      } else {
        f(*a);
      }
    }
  }

  // The first MESSAGE-INTEGRITY must be 20 bytes and equal HMAC-SHA1 with
  // `key` over the header (its length field counting up to and including
  // that attribute) and the attributes before it.
  [[nodiscard]] bool verifyIntegrity(std::span<const uint8_t> key) const;
  // FINGERPRINT must be the last attribute, 4 bytes, and match the CRC-32
  // of everything before it.
  [[nodiscard]] bool verifyFingerprint() const;
  // Whether the last attribute is a FINGERPRINT.
  [[nodiscard]] bool hasFingerprint() const;

 private:
  explicit Message(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] std::optional<Attribute> lastAttribute() const;

  std::span<const uint8_t> bytes_;
};

// Reads a big-endian integer from an attribute value; nothing when shorter.
[[nodiscard]] std::optional<uint32_t> readU32(std::span<const uint8_t> value);

}  // namespace halvern::browser_webrtc::stun
