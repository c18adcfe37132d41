#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "trust-crypto/DeviceEntry.hpp"
#include "viewer-protocol/SessionEndReason.hpp"

namespace halvern::admission {

// The answer to a viewer's Hello: admit it as a device of the host's chain,
// refuse it with a reason and a one-line explanation, or first bring the
// host's chain up to date with the viewer's newer head.
class HandshakeDecision {
 public:
  enum class Kind : uint8_t { accept, reject, syncChainFirst };

  [[nodiscard]] static HandshakeDecision accept(trust_crypto::DeviceEntry client) {
    HandshakeDecision d(Kind::accept);
    d.client_ = std::move(client);
    return d;
  }
  [[nodiscard]] static HandshakeDecision reject(viewer_protocol::SessionEndReason reason, std::string detail) {
    HandshakeDecision d(Kind::reject);
    d.reason_ = reason;
    d.detail_ = std::move(detail);
    return d;
  }
  // The head exactly as the Hello gave it.
  [[nodiscard]] static HandshakeDecision syncChainFirst(std::string clientHead) {
    HandshakeDecision d(Kind::syncChainFirst);
    d.clientHead_ = std::move(clientHead);
    return d;
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<trust_crypto::DeviceEntry>& client() const { return client_; }  // accept
  [[nodiscard]] viewer_protocol::SessionEndReason reason() const { return reason_; }               // reject
  [[nodiscard]] const std::string& detail() const { return detail_; }                              // reject
  [[nodiscard]] const std::string& clientHead() const { return clientHead_; }                      // syncChainFirst

  // Other cases' payloads stay at their defaults, so member-wise equality
  // compares the case and its payload.
  bool operator==(const HandshakeDecision&) const = default;

 private:
  explicit HandshakeDecision(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<trust_crypto::DeviceEntry> client_;
  viewer_protocol::SessionEndReason reason_ = viewer_protocol::SessionEndReason::error;
  std::string detail_;
  std::string clientHead_;
};

}  // namespace halvern::admission
