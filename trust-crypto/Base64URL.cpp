/*
 * Converts between bytes and URL-safe base64 by way of the standard codec, swapping two characters
 * and dropping or restoring the padding. Decoding encodes its result again and compares it with
 * the input.
 */
#include "trust-crypto/Base64URL.hpp"

#include <algorithm>

#include "base/Base64.hpp"

namespace halvern::trust_crypto {

std::string Base64URL::encode(base::ByteView bytes) {
  std::string text = base::base64Encode(bytes);
  std::erase(text, '=');
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

bool Base64URL::containsForeignCharacter(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return !alnum && c != '-' && c != '_';
  });
}

std::optional<base::Bytes> Base64URL::decode(std::string_view text) {
  if (containsForeignCharacter(text)) return std::nullopt;
  // One leftover character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard(text);
  std::ranges::replace(standard, '-', '+');
  std::ranges::replace(standard, '_', '/');
  // 43 characters get one "="; the outer remainder keeps a multiple of four from getting four.
  standard.append((4 - text.size() % 4) % 4, '=');
  auto bytes = base::base64Decode(standard);
  if (!bytes) return std::nullopt;
  // Canonical check: only the text that encode would write decodes.
  if (encode(*bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace halvern::trust_crypto
