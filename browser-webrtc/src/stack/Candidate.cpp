/*
 * Turns ICE candidates into SDP text and back, and builds local ones from socket addresses. The
 * three factories host, serverReflexive and relayed go through one helper, make, which checks the
 * address first and then derives foundation, priority and the related address. Candidate::parse
 * walks the words of the attribute in order and stops at the first bad field. It keeps the address
 * as text, so a name is accepted there and only udpAddress tries to read it as an IP. Text
 * problems come back as parse errors, unusable addresses as negotiation errors.
 */
#include "browser-webrtc/src/stack/Candidate.hpp"

#include <fmt/format.h>

#include "browser-webrtc/src/stack/detail/Text.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

std::unexpected<StackError> parseError(std::string message) {
  return std::unexpected(StackError{StackError::Kind::parse, std::move(message)});
}

// Matches the exact lower-case names that typeName writes, so "HOST" gives nothing and parse
// reports an unknown type.
std::optional<Candidate::Type> typeFromName(std::string_view name) {
  if (name == "host") return Candidate::Type::host;
  if (name == "srflx") return Candidate::Type::srflx;
  if (name == "prflx") return Candidate::Type::prflx;
  if (name == "relay") return Candidate::Type::relay;
  return std::nullopt;
}

// Spelled out as ranges so that the locale has no say, as it would with isalnum.
bool isIceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A short, stable foundation from type and base address (RFC 8445 5.1.1.3).
std::string foundationFor(Candidate::Type type, const base::SocketAddress& base) {
  // FNV-1a over the type byte and then the address bytes. The port is left out, so two candidates
  // of one type on the same base IP share a foundation. The decimal result has at most 10 digits,
  // which passes the 32-character limit and the character check in parse.
  uint32_t h = 2166136261u;
  const auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
  mix(static_cast<uint8_t>(type));
  const auto bytes = base::ipAddressBytes(base.address());
  for (const uint8_t b : bytes.view()) mix(b);
  return fmt::format("{}", h);
}

// Shared by the three factories. The checks come first, so a returned candidate has a usable
// address and a nonzero port. The address is what the peer is told; the base is our local side of
// it.
std::expected<Candidate, StackError> make(Candidate::Type type, const base::SocketAddress& address,
                                          const base::SocketAddress& base) {
  if (!isUsableCandidateAddress(address.address())) {
    return std::unexpected(StackError{StackError::Kind::negotiation,
                                      fmt::format("unusable candidate address {}", address.address().to_string())});
  }
  if (address.port() == 0) return std::unexpected(StackError{StackError::Kind::negotiation, "candidate port 0"});
  // A host candidate passes its own address as base, so this can fail only for the other types.
  if (address.address().is_v4() != base.address().is_v4()) {
    return std::unexpected(
        StackError{StackError::Kind::negotiation, "candidate and base of different IP versions"});
  }
  Candidate c;
  c.type = type;
  c.foundation = foundationFor(type, base);
  // IPv6 a little ahead of IPv4, as RFC 8421 suggests for dual stack.
  const uint16_t localPreference = address.address().is_v4() ? 65000 : 65535;
  // The component is left at its default of 1. A host candidate on IPv4 gets 126 << 24 | 65000 <<
  // 8 | 255 = 2130569471.
  c.priority = Candidate::computePriority(type, localPreference);
  c.addressText = address.address().to_string();
  c.port = address.port();
  // Host candidates leave both related fields empty, and toString then writes no raddr or rport.
  if (type != Candidate::Type::host) {
    c.relatedAddress = base.address().to_string();
    c.relatedPort = base.port();
  }
  // For a relay the base becomes the relayed address, while the foundation and raddr above came
  // from the base argument.
  c.base = type == Candidate::Type::relay ? address : base;
  return c;
}

}  // namespace

bool isUsableCandidateAddress(const base::IpAddress& address) {
  const auto bytes = base::ipAddressBytes(address);
  const auto b = bytes.view();
  bool allZero = true;
  for (const uint8_t x : b) allZero = allZero && x == 0;
  if (allZero) return false;
  if (address.is_v4()) {
    if (b[0] == 169 && b[1] == 254) return false;                      // link-local
    if (b[0] >= 224) return false;                                     // multicast, reserved, broadcast
    return true;
  }
  if (b[0] == 0xff) return false;  // multicast
  return true;
}

uint8_t Candidate::typePreference(Type type) {
  // A larger number wins in computePriority, where it fills the top byte: a direct host path ranks
  // first and a relay last, whatever the local preference.
  switch (type) {
    case Type::host: return 126;
    case Type::prflx: return 110;
    case Type::srflx: return 100;
    case Type::relay: return 0;
  }
  return 0;
}

std::string_view Candidate::typeName(Type type) {
  switch (type) {
    case Type::host: return "host";
    case Type::srflx: return "srflx";
    case Type::prflx: return "prflx";
    case Type::relay: return "relay";
  }
  return "host";
}

uint32_t Candidate::computePriority(Type type, uint16_t localPreference, uint32_t component) {
  // The type outweighs the local preference, which outweighs the component. Component 1 gives a
  // low byte of 255. The operands are widened to 32 bits before the shifts.
  return (uint32_t{typePreference(type)} << 24) | (uint32_t{localPreference} << 8) | (256 - (component & 0xFF));
}

std::expected<Candidate, StackError> Candidate::parse(std::string_view text) {
  // Trimming comes first, since leading white space would hide the prefix from starts_with.
  text = detail::trim(text);
  while (text.starts_with("a=")) text.remove_prefix(2);
  if (!text.starts_with("candidate:")) return parseError("a candidate must begin with \"candidate:\"");
  // 10 is the length of "candidate:", so the first word is now the foundation.
  text.remove_prefix(10);
  const auto w = detail::words(text);
  // The fixed part is foundation, component, transport, priority, address, port, "typ" and the
  // type. After this check w[0] to w[7] can be read without further tests.
  if (w.size() < 8) return parseError("a candidate needs at least 8 fields");
  Candidate c;
  c.foundation = std::string(w[0]);
  if (c.foundation.empty() || c.foundation.size() > 32) return parseError("bad candidate foundation");
  for (const char ch : c.foundation) {
    if (!isIceChar(ch)) return parseError("bad candidate foundation");
  }
  const auto component = detail::parseUnsigned(w[1]);
  // The range is tested on the wider parsed number, before the cast could cut it.
  if (!component || *component < 1 || *component > 256) return parseError("bad candidate component");
  c.component = static_cast<uint32_t>(*component);
  // Lower case here lets udpAddress compare with "udp" even when the peer wrote "UDP".
  c.transport = detail::lower(w[2]);
  const auto priority = detail::parseUnsigned(w[3]);
  if (!priority || *priority < 1 || *priority > 0xFFFFFFFFu) return parseError("bad candidate priority");
  c.priority = static_cast<uint32_t>(*priority);
  c.addressText = std::string(w[4]);
  // Only the length is checked, so that an mDNS name does not make the whole candidate fail.
  if (c.addressText.empty() || c.addressText.size() > 255) return parseError("bad candidate address");
  const auto port = detail::parseUnsigned(w[5]);
  // Port 0 is accepted from a peer, though make refuses it for our own candidates.
  if (!port || *port > 65535) return parseError("bad candidate port");
  c.port = static_cast<uint16_t>(*port);
  if (w[6] != "typ") return parseError("a candidate needs \"typ\" as its seventh field");
  const auto type = typeFromName(w[7]);
  if (!type) return parseError("unknown candidate type");
  c.type = *type;
  for (size_t i = 8; i < w.size(); i += 2) {
    if (i + 1 >= w.size()) return parseError("a candidate extension without a value");
    const std::string_view name = w[i];
    const std::string_view value = w[i + 1];
    if (name == "raddr") {
      c.relatedAddress = std::string(value);
    } else if (name == "rport") {
      const auto rport = detail::parseUnsigned(value);
      if (!rport || *rport > 65535) return parseError("bad candidate rport");
      c.relatedPort = static_cast<uint16_t>(*rport);
    } else if (name == "tcptype") {
      c.tcpType = std::string(value);
    } else {
      c.extensions.emplace_back(std::string(name), std::string(value));
    }
  }
  return c;
}

std::expected<Candidate, StackError> Candidate::host(const base::SocketAddress& address) {
  return make(Type::host, address, address);
}

std::expected<Candidate, StackError> Candidate::serverReflexive(const base::SocketAddress& mapped,
                                                               const base::SocketAddress& base) {
  return make(Type::srflx, mapped, base);
}

std::expected<Candidate, StackError> Candidate::relayed(const base::SocketAddress& relayedAddress,
                                                       const base::SocketAddress& base) {
  return make(Type::relay, relayedAddress, base);
}

std::string Candidate::toString() const {
  // Related address, related port and tcptype come before the other extensions, so a parsed
  // candidate can be written back with its pairs in a different order.
  std::string out = fmt::format("candidate:{} {} {} {} {} {} typ {}", foundation, component, transport, priority,
                                addressText, port, typeName(type));
  if (relatedAddress) out += fmt::format(" raddr {}", *relatedAddress);
  if (relatedPort) out += fmt::format(" rport {}", *relatedPort);
  if (tcpType) out += fmt::format(" tcptype {}", *tcpType);
  for (const auto& [name, value] : extensions) out += fmt::format(" {} {}", name, value);
  return out;
}

std::optional<base::SocketAddress> Candidate::udpAddress() const {
  // Relies on transport being lower case, which parse and the default value ensure.
  if (transport != "udp") return std::nullopt;
  const auto ip = base::parseIpAddress(addressText);
  if (!ip) return std::nullopt;
  return base::SocketAddress(*ip, port);
}

}  // namespace halvern::browser_webrtc::stack
