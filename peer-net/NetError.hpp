#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "peer-link/PeerLinkError.hpp"
#include "viewer-protocol/ControlCodecError.hpp"
#include "viewer-protocol/SessionEndReason.hpp"

namespace halvern::peer_net {

// The errors of peer networking. The first six kinds are this module's own;
// `transport` and `codec` carry a transport or control-codec failure through
// unchanged, and `cancelled` marks an attempt that was called off.
struct NetError {
  enum class Kind {
    controlTooLarge,       // length: what a control frame announced beyond its limit
    unexpectedMessage,     // text: what arrived out of place
    rejected,              // reason and text: the Mac refused the viewer
    invalidNetworkConfig,  // text: the broken rule
    invalidKey,            // a key or host identifier is not 32 bytes
    noAddress,             // nothing to dial
    transport,             // transportError
    codec,                 // codecError
    cancelled,
  };

  Kind kind = Kind::cancelled;
  int64_t length = 0;
  std::string text;
  viewer_protocol::SessionEndReason reason = viewer_protocol::SessionEndReason::error;
  std::optional<peer_link::PeerLinkError> transportError;
  std::optional<viewer_protocol::ControlCodecError> codecError;

  [[nodiscard]] static NetError controlTooLarge(int64_t length);
  [[nodiscard]] static NetError unexpectedMessage(std::string text);
  [[nodiscard]] static NetError rejected(viewer_protocol::SessionEndReason reason, std::string detail);
  [[nodiscard]] static NetError invalidNetworkConfig(std::string text);
  [[nodiscard]] static NetError invalidKey();
  [[nodiscard]] static NetError noAddress();
  [[nodiscard]] static NetError transport(peer_link::PeerLinkError error);
  [[nodiscard]] static NetError codec(viewer_protocol::ControlCodecError error);
  [[nodiscard]] static NetError cancelled();

  [[nodiscard]] bool isCancelled() const { return kind == Kind::cancelled; }

  bool operator==(const NetError&) const = default;

  // The kind and its payloads, for logs at the caller's edge. Texts here are
  // our own, except a rejection's detail and an unknown message's name,
  // which may come from the peer: callers log those as private.
  [[nodiscard]] std::string describe() const;
};

template <typename T>
using NetResult = std::expected<T, NetError>;

[[nodiscard]] inline std::unexpected<NetError> netFailure(NetError error) { return std::unexpected(std::move(error)); }

}  // namespace halvern::peer_net
