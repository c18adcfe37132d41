/*
 * Puts the end of a connection into words and sorts it into an error kind. describeClose picks the
 * wording by origin and passes close reasons through reasonText, so bytes chosen by the peer reach
 * the text only as printable characters or escapes.
 */
#include "peer-link/detail/CloseDescription.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace halvern::peer_link::detail {
namespace {

std::string hex(uint64_t code) {
  char buf[32];
  // The cast matches %llx on platforms where uint64_t is unsigned long. The longest result, 0x and
  // 16 digits, fits the buffer.
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(code));
  return buf;
}

std::string withReason(std::string text, base::ByteView reason) {
  if (!reason.empty()) text += ": " + reasonText(reason);
  return text;
}

}  // namespace

// Valid UTF-8 without control characters is returned unchanged. Otherwise the whole reason is
// escaped byte by byte, multi-byte characters included: "a", a newline and "b" become a\x0ab.
std::string reasonText(base::ByteView reason) {
  // A control character would let a peer forge lines in our logs.
  const bool hasControl =
      std::any_of(reason.begin(), reason.end(), [](uint8_t b) { return b < 0x20 || b == 0x7f; });
  if (!hasControl && base::isValidUtf8(reason)) return {reason.begin(), reason.end()};
  std::string out;
  for (uint8_t b : reason) {
    // The backslash is escaped too, so in this form every backslash starts an escape.
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    }
  }
  return out;
}

std::string transportErrorName(uint64_t code) {
  // Indexed by the code itself, so the order matters: code 0x0a gives PROTOCOL_VIOLATION.
  static constexpr std::array<const char*, 17> kNames = {
      "NO_ERROR",          "INTERNAL_ERROR",          "CONNECTION_REFUSED",
      "FLOW_CONTROL_ERROR", "STREAM_LIMIT_ERROR",     "STREAM_STATE_ERROR",
      "FINAL_SIZE_ERROR",  "FRAME_ENCODING_ERROR",    "TRANSPORT_PARAMETER_ERROR",
      "CONNECTION_ID_LIMIT_ERROR", "PROTOCOL_VIOLATION", "INVALID_TOKEN",
      "APPLICATION_ERROR", "CRYPTO_BUFFER_EXCEEDED",  "KEY_UPDATE_ERROR",
      "AEAD_LIMIT_REACHED", "NO_VIABLE_PATH"};
  if (code < kNames.size()) return kNames[code];
  // TLS alerts occupy 0x100 to 0x1ff with the alert number in the low byte: 0x128 gives "TLS alert
  // 40".
  if (code >= 0x100 && code <= 0x1ff) return "TLS alert " + std::to_string(code - 0x100);
  return "transport error " + hex(code);
}

std::string describeClose(const CloseInfo& info) {
  using Origin = CloseInfo::Origin;
  switch (info.origin) {
    case Origin::peerApplication:
      return "closed by peer: " + reasonText(info.reason) + " (code " + std::to_string(info.code) +
             ")";
    case Origin::peerTransport:
      return withReason("aborted by peer: " + transportErrorName(info.code) + " (code " +
                            hex(info.code) + ")",
                        info.reason);
    case Origin::statelessReset:
      return "reset by peer";
    case Origin::idleTimeout:
      return "timed out";
    case Origin::handshakeTimeout:
      return "handshake timed out";
    case Origin::localApplication:
      return "closed locally: " + reasonText(info.reason) + " (code " + std::to_string(info.code) +
             ")";
    case Origin::localError:
      return info.detail.empty() ? std::string("failed") : info.detail;
    case Origin::endpointClosed:
      return "endpoint closed";
  }
  return "closed";
}

// Only closes made on this side count as closed. A local error or a timeout falls under
// connection, and so would a new origin until it gets a case here.
PeerLinkError::Kind closeErrorKind(CloseInfo::Origin origin) {
  switch (origin) {
    case CloseInfo::Origin::localApplication:
    case CloseInfo::Origin::endpointClosed:
      return PeerLinkError::Kind::closed;
    default:
      return PeerLinkError::Kind::connection;
  }
}

}  // namespace halvern::peer_link::detail
