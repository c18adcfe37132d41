#include "trust-crypto/ControlCharacter.hpp"

#include <cstdint>

namespace halvern::trust_crypto {

bool containsControlCharacter(std::string_view text) {
  // C0 and DEL are single bytes; C1 (U+0080 to U+009F) is always encoded as
  // 0xC2 followed by 0x80 to 0x9F. No other UTF-8 sequence decodes to Cc, and
  // 0xC2 can only start a sequence, so a byte scan finds exactly these.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<uint8_t>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace halvern::trust_crypto
