/*
 * Converts between bytes and hex text, two digits per byte with the high half first.
 */
#include "trust-crypto/Hex.hpp"

namespace halvern::trust_crypto {

namespace {

// The value 0 to 15 of one digit, or -1, which no digit yields and decode takes as its sign to
// stop.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Hex::encode(base::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // 0xAF gives 'a' from the high four bits, then 'f' from the low four.
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::optional<base::Bytes> Hex::decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  base::Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace halvern::trust_crypto
