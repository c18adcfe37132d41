/*
 * Decodes and trims UTF-8 by walking it one sequence at a time. Both public functions rest on
 * sequenceAt, which either gives the length of a well-formed sequence or says how many bytes to
 * skip. Decoding copies the good sequences and substitutes the bad ones, while trimming stops at
 * the first bad one from either end. codePoint does no checking and must be given only a length
 * that sequenceAt accepted.
 */
#include "browser-webrtc/src/lib/detail/Utf8Lossy.hpp"

#include <cstdint>

namespace halvern::browser_webrtc::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the
// length of the maximal ill-formed subpart to replace.
size_t sequenceAt(std::string_view s, size_t i, size_t& bad) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 are left out because they could only start overlong forms. They, stray continuation
  // bytes and F5 upwards reach the final else with bad at 1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // A smaller second byte would be an overlong form: E0 80 80 would spell U+0000 in three bytes.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    // F4 90 and above would go past U+10FFFF.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      // The bytes before k were valid, so they are replaced together: a text ending in E2 82 gives
      // bad = 2 and one replacement.
      bad = k;
      return 0;
    }
    const uint8_t b = byte(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      // The offending byte is not consumed, since it may start a sequence itself: in E2 41 only E2
      // is replaced and the A survives.
      bad = k;
      return 0;
    }
  }
  return need;
}

// The code point of the well-formed sequence at `i` of length `n`.
uint32_t codePoint(std::string_view s, size_t i, size_t n) {
  // Goes through uint8_t first, as a signed char above 0x7F would otherwise extend its sign into
  // the upper bits.
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // E2 80 89 gives 0x2000 | 0 | 0x09 = U+2009, which isWhiteSpace accepts.
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool isWhiteSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  // Enough for well-formed input. The string may still grow, as one bad byte becomes three.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    const size_t n = sequenceAt(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

// The result is a view into the caller's text and lives no longer than it. Text that is all white
// space gives an empty view.
std::string_view trimWhiteSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t bad = 0;
    const size_t n = sequenceAt(text, start, bad);
    if (n == 0 || !isWhiteSpace(codePoint(text, start, n))) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    size_t k = end - 1;
    while (k > start && (static_cast<uint8_t>(text[k]) & 0xC0) == 0x80) --k;
    size_t bad = 0;
    const size_t n = sequenceAt(text, k, bad);
    // The sequence must end exactly at end. In a space followed by a stray 0x80, the step back
    // lands on the space, whose length 1 falls short, so trimming stops.
    if (n == 0 || k + n != end || !isWhiteSpace(codePoint(text, k, n))) break;
    end = k;
  }
  return text.substr(start, end - start);
}

}  // namespace halvern::browser_webrtc::detail
