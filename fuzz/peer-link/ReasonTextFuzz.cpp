// The close reason a peer sends, as we turn it into text for logs and
// errors. Well-formed UTF-8 without control characters (checked here by a
// strict decoder of our own) comes out unchanged; anything else comes out as printable ASCII with \xNN
// escapes that read back to the very bytes. The close descriptions carry
// that text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "peer-link/detail/CloseDescription.hpp"

namespace {

using halvern::peer_link::detail::CloseInfo;

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool strictUtf8(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n;) {
    const uint8_t b = p[i];
    size_t len = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvern::peer_link::detail;
  const halvern::base::ByteView reason(data, size);
  const std::string text = reasonText(reason);
  bool control = false;
  for (size_t i = 0; i < size; ++i) control = control || data[i] < 0x20 || data[i] == 0x7F;
  if (!control && strictUtf8(data, size)) {
    if (text != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
  } else {
    std::string back;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c >= 0x7F) __builtin_trap();
      if (c != '\\') {
        back.push_back(static_cast<char>(c));
        continue;
      }
      if (i + 3 >= text.size()) __builtin_trap();
      if (text[i + 1] != 'x') __builtin_trap();
      const int hi = hexValue(text[i + 2]), lo = hexValue(text[i + 3]);
      if (hi < 0 || lo < 0) __builtin_trap();
      back.push_back(static_cast<char>(hi * 16 + lo));
      i += 3;
    }
    if (back != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
  }
  const halvern::base::Bytes bytes(data, data + size);
  const auto closed = describeClose(makeClose(CloseInfo::Origin::peerApplication, size, bytes));
  if (closed != "closed by peer: " + text + " (code " + std::to_string(size) + ")") __builtin_trap();
  (void)describeClose(makeClose(CloseInfo::Origin::peerTransport, size, bytes));
  return 0;
}
