#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "admission/ChainUpdateError.hpp"
#include "admission/HandshakeDecision.hpp"
#include "base/Bytes.hpp"
#include "trust-crypto/DeviceChain.hpp"
#include "trust-crypto/DeviceEntry.hpp"
#include "trust-crypto/DeviceID.hpp"
#include "viewer-protocol/Hello.hpp"

namespace halvern::admission {

// Admission by the account's device chain: which viewer a Hello and its
// connection's endpoint key admit, and when the host takes a newer copy of
// the chain. A plain value; pure and synchronous.
class HostAuthorizer {
 public:
  HostAuthorizer(trust_crypto::DeviceID hostID, trust_crypto::DeviceChain chain)
      : hostID_(std::move(hostID)), chain_(std::move(chain)) {}

  [[nodiscard]] const trust_crypto::DeviceID& hostID() const { return hostID_; }
  [[nodiscard]] const trust_crypto::DeviceChain& chain() const { return chain_; }
  // Lower-case hex of the last record's hash; empty without records.
  [[nodiscard]] std::string headHash() const;

  [[nodiscard]] HandshakeDecision decide(const viewer_protocol::Hello& hello,
                                         base::ByteView peerEndpointKey) const;
  // Whether the head is unknown to the host (non-empty, not our head, no
  // record's hash), so that syncing could help.
  [[nodiscard]] bool shouldSync(std::string_view clientHead) const;
  // Whether an entry admitted earlier is still in the chain with the same
  // endpoint key and still granted on this host.
  [[nodiscard]] bool isStillAllowed(const trust_crypto::DeviceEntry& entry) const;
  // Takes the offered chain when it has our genesis and continues our head;
  // otherwise keeps the current chain.
  [[nodiscard]] std::expected<void, ChainUpdateError> update(trust_crypto::DeviceChain chain);

 private:
  trust_crypto::DeviceID hostID_;
  trust_crypto::DeviceChain chain_;
};

}  // namespace halvern::admission
