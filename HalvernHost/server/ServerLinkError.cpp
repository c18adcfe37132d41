/*
 * Turns a failed server call into one line of text, and cuts a reply body down to text that is
 * valid UTF-8 whatever bytes came in.
 */
#include "HalvernHost/server/ServerLinkError.hpp"

#include <fmt/format.h>

namespace halvern::halvern_host::server {

// Only an HTTP refusal shows its status; the stored reply body is left out of the text.
std::string ServerLinkError::describe() const {
  switch (kind) {
    case Kind::failure:
      return failure.kind == ServerLinkFailure::Case::http ? fmt::format("HTTP status {}", failure.status)
                                                           : "not an HTTP response";
    case Kind::transport: return "transport failure: " + detail;
    case Kind::offline: return "offline: " + detail;
    case Kind::untrustedServer: return "server certificate refused: " + detail;
    case Kind::insecureAddress: return "insecure server address: " + detail;
    case Kind::encoding: return "request not encodable: " + detail;
    case Kind::decoding: return "reply not readable: " + detail;
    case Kind::tooLarge: return "reply too large";
  }
  // Reached only when `kind` holds a value outside the enumerators, since each listed case
  // returns.
  return "unknown";
}

namespace {
// Length of the valid UTF-8 sequence at `s[i]`, or 0.
size_t sequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms, so they fall through to 0 like stray continuation
  // bytes.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // The second byte's range is narrowed to shut out overlong forms after E0 and surrogates after
    // ED.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}
}  // namespace

std::string replyPrefixText(std::string_view body, size_t limit) {
  // The cut may split a character: with limit 200, a three-byte one starting at byte 198 becomes a
  // single U+FFFD. Output can exceed `limit`, as each replacement takes three bytes.
  const std::string_view s = body.substr(0, limit);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = sequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // A maximal bad prefix is replaced once: skip continuation bytes too.
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && sequenceLength(s, i) == 0) ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace halvern::halvern_host::server
