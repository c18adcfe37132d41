#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stack/StackError.hpp"

namespace halvern::browser_webrtc::stack {

// One ICE candidate, as the SDP attribute "candidate:" carries it.
struct Candidate {
  enum class Type : uint8_t { host, srflx, prflx, relay };

  std::string foundation;
  uint32_t component = 1;
  std::string transport = "udp";  // lower case
  uint32_t priority = 0;
  // The connection address as written: an IP address, or a name (mDNS
  // "<uuid>.local") that we cannot use.
  std::string addressText;
  uint16_t port = 0;
  Type type = Type::host;
  std::optional<std::string> relatedAddress;
  std::optional<uint16_t> relatedPort;
  std::optional<std::string> tcpType;
  // Further name/value pairs ("generation 0"), kept in order.
  std::vector<std::pair<std::string, std::string>> extensions;
  // For our own candidates: the local address datagrams leave from (the
  // host socket for host and server-reflexive candidates, the relayed
  // address for relayed ones).
  std::optional<base::SocketAddress> base;

  // The attribute value "candidate:…" (with or without a leading "a=").
  [[nodiscard]] static std::expected<Candidate, StackError> parse(std::string_view text);
  // Our own candidates. They refuse unspecified, broadcast, multicast and
  // IPv4 link-local (169.254.0.0/16) addresses, port 0, and (for
  // server-reflexive and relayed ones) a base of the other IP version.
  [[nodiscard]] static std::expected<Candidate, StackError> host(const base::SocketAddress& address);
  [[nodiscard]] static std::expected<Candidate, StackError> serverReflexive(const base::SocketAddress& mapped,
                                                                            const base::SocketAddress& base);
  [[nodiscard]] static std::expected<Candidate, StackError> relayed(const base::SocketAddress& relayedAddress,
                                                                    const base::SocketAddress& base);

  // The attribute value, starting "candidate:".
  [[nodiscard]] std::string toString() const;
  // The address when it is a numeric IP and the transport is UDP.
  [[nodiscard]] std::optional<base::SocketAddress> udpAddress() const;

  // RFC 8445 priority: type preference << 24 | local preference << 8 | (256 - component).
  [[nodiscard]] static uint32_t computePriority(Type type, uint16_t localPreference, uint32_t component = 1);
  [[nodiscard]] static uint8_t typePreference(Type type);
  [[nodiscard]] static std::string_view typeName(Type type);
};

// Whether an address may carry an ICE candidate of ours.
[[nodiscard]] bool isUsableCandidateAddress(const base::IpAddress& address);

}  // namespace halvern::browser_webrtc::stack
