/*
 * Turns a pairing transcript into a short code, formats it for reading and compares it with what a
 * person typed. The space that display inserts is dropped again by matches, so a code may be typed
 * as shown.
 */
#include "trust-crypto/PairingSAS.hpp"

#include <algorithm>

#include "trust-crypto/ConstantTime.hpp"
#include "trust-crypto/Sha256.hpp"

namespace halvern::trust_crypto {

namespace {

bool isSixAsciiDigits(std::string_view text) {
  return text.size() == 6 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The number of Unicode scalars in valid UTF-8 text (each non-continuation byte starts one).
size_t scalarCount(std::string_view text) {
  return static_cast<size_t>(std::ranges::count_if(text, [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string PairingSAS::code(base::ByteView transcript) {
  const Sha256Digest d1 = sha256(transcript);
  static constexpr uint8_t kSeparator = 0x00;
  const Sha256Digest d2 = sha256({base::asBytes(domain), base::ByteView(&kSeparator, 1), d1});
  uint64_t v = 0;
  // Each step shifts the earlier bytes up by eight bits, so d2[0] ends as the highest byte and all
  // 64 bits are filled.
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | d2[i];
  std::string digits = std::to_string(v % 1'000'000);
  // Leading zeros are restored: a remainder of 42 becomes "000042".
  return std::string(6 - digits.size(), '0') + digits;
}

std::string PairingSAS::display(std::string_view code) {
  // Counted in characters, not bytes: a 6-character text of any script is split.
  if (scalarCount(code) != 6) return std::string(code);
  size_t split = 0;
  for (size_t seen = 0; split < code.size(); ++split) {
    // Stops at the first byte of the fourth character, so the cut never falls inside a UTF-8
    // sequence; for "123456" split is 3.
    if ((static_cast<uint8_t>(code[split]) & 0xC0) != 0x80 && seen++ == 3) break;
  }
  return std::string(code.substr(0, split)) + " " + std::string(code.substr(split));
}

bool PairingSAS::matches(std::string_view typed, std::string_view expected) {
  std::string digits(typed);
  std::erase(digits, ' ');
  if (!isSixAsciiDigits(digits) || !isSixAsciiDigits(expected)) return false;
  return ConstantTime::equal(base::asBytes(digits), base::asBytes(expected));
}

}  // namespace halvern::trust_crypto
