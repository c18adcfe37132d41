/*
 * Reads and writes certificate fingerprints in the SDP form, a hash name, a space and hex pairs
 * joined by colons, and compares them. Parsing does not check that the hash is known or that the
 * digest has its length.
 */
#include "browser-webrtc/src/stack/Fingerprint.hpp"

#include <fmt/format.h>

#include "browser-webrtc/src/stack/detail/Text.hpp"

namespace halvern::browser_webrtc::stack {

std::optional<Fingerprint> Fingerprint::parse(std::string_view text) {
  text = detail::trim(text);
  const auto space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  Fingerprint f;
  f.algorithm = detail::lower(text.substr(0, space));
  std::string_view hex = detail::trim(text.substr(space + 1));
  // Pairs of hex digits, one colon between pairs, at most a SHA-512 digest.
  if (hex.empty() || (hex.size() + 1) % 3 != 0 || (hex.size() + 1) / 3 > 64) return std::nullopt;
  for (size_t i = 0; i < hex.size(); i += 3) {
    const int high = detail::hexValue(hex[i]);
    const int low = detail::hexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    if (i + 2 < hex.size() && hex[i + 2] != ':') return std::nullopt;
    // "AB" gives 10 * 16 + 11 = 171.
    f.digest.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return f;
}

std::string Fingerprint::toString() const {
  std::string out = algorithm;
  out += ' ';
  for (size_t i = 0; i < digest.size(); ++i) {
    if (i) out += ':';
    out += fmt::format("{:02X}", digest[i]);
  }
  return out;
}

bool Fingerprint::matches(const Fingerprint& other) const {
  // Both names are lowered because only parse does so beforehand; a Fingerprint can also be filled
  // in directly. The digests must agree in length as well as content.
  return detail::lower(algorithm) == detail::lower(other.algorithm) && digest == other.digest;
}

}  // namespace halvern::browser_webrtc::stack
