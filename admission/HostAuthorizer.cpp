/*
 * Decides whether a viewer may connect, judging by the host's own copy of the device chain. A
 * viewer without a grant whose chain head is unknown here is told to sync first; a longer copy
 * then goes through update, and a new decide call sees the result. An admitted device can be
 * checked again with isStillAllowed after the chain has changed.
 */
#include "admission/HostAuthorizer.hpp"

#include <algorithm>
#include <cctype>

#include "trust-crypto/Hex.hpp"
#include "viewer-protocol/HalvernProtocol.hpp"

namespace halvern::admission {

using trust_crypto::DeviceChain;
using trust_crypto::DeviceEntry;
using trust_crypto::Hex;
using viewer_protocol::SessionEndReason;

namespace {

std::string lowercased(std::string_view text) {
  std::string out(text);
  // The character passes through unsigned char because tolower is undefined for negative values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

constexpr std::string_view kNoGrant = "no grant for this device on this Mac";

}  // namespace

std::string HostAuthorizer::headHash() const {
  const auto& records = chain_.records();
  return records.empty() ? std::string() : Hex::encode(records.back().hash());
}

// True only for a head that matches none of our records. A head equal to an older record means the
// viewer is behind, and its copy would bring nothing new.
bool HostAuthorizer::shouldSync(std::string_view clientHead) const {
  if (clientHead.empty()) return false;
  const std::string head = lowercased(clientHead);
  if (head == headHash()) return false;
  return std::none_of(chain_.records().begin(), chain_.records().end(),
                      [&](const auto& record) { return Hex::encode(record.hash()) == head; });
}

HandshakeDecision HostAuthorizer::decide(const viewer_protocol::Hello& hello,
                                         base::ByteView peerEndpointKey) const {
  if (hello.protocolVersion != viewer_protocol::HalvernProtocol::version) {
    return HandshakeDecision::reject(SessionEndReason::versionMismatch,
                                     "protocol " + std::to_string(hello.protocolVersion) + ", host speaks " +
                                         std::to_string(viewer_protocol::HalvernProtocol::version));
  }
  if (!chain_.devices().contains(hostID_)) {
    return HandshakeDecision::reject(SessionEndReason::error, "this Mac is not in its own device chain");
  }
  // The grant hangs on the connection key, not on the device id in the Hello. The id is compared
  // afterwards and can only turn a granted key down.
  if (chain_.isAllowed(peerEndpointKey, hostID_)) {
    const DeviceEntry* client = nullptr;
    for (const auto& [id, entry] : chain_.devices()) {
      if (std::ranges::equal(entry.endpointKey, peerEndpointKey)) {
        client = &entry;
        break;
      }
    }
    if (!client) return HandshakeDecision::reject(SessionEndReason::error, "granted key without device");
    if (client->id().description() == lowercased(hello.deviceID)) return HandshakeDecision::accept(*client);
    return HandshakeDecision::reject(SessionEndReason::policyDenied, "device id does not match the connection key");
  }
  // No grant: syncing helps only when the viewer's head is one we do not know.
  if (!shouldSync(hello.chainHeadHash)) {
    return HandshakeDecision::reject(SessionEndReason::policyDenied, std::string(kNoGrant));
  }
  return HandshakeDecision::syncChainFirst(hello.chainHeadHash);
}

// Looks the device up afresh, since the given entry may date from before an update: the device
// must still exist, have the same key and hold its grant.
bool HostAuthorizer::isStillAllowed(const DeviceEntry& entry) const {
  auto it = chain_.devices().find(entry.id());
  if (it == chain_.devices().end()) return false;
  if (it->second.endpointKey != entry.endpointKey) return false;  // the device rotated its key
  return chain_.isAllowed(entry.endpointKey, hostID_);
}

// Takes a copy only if it continues the current one; on an error the current chain stays. With 3
// records here and 5 offered, the offered record at index 2 must have our head hash. An equally
// long copy with the same head passes too.
std::expected<void, ChainUpdateError> HostAuthorizer::update(DeviceChain chain) {
  if (chain.genesisHash() != chain_.genesisHash()) return std::unexpected(ChainUpdateError::differentChain);
  const size_t n = chain_.records().size();
  // Must come before the index below, which would otherwise run past the end of a shorter copy.
  if (chain.records().size() < n) return std::unexpected(ChainUpdateError::notAnExtension);
  // A current chain without records has nothing to continue; any copy of
  // the same genesis extends it.
  if (n > 0 && chain.records()[n - 1].hash() != chain_.headHash()) {
    return std::unexpected(ChainUpdateError::notAnExtension);
  }
  chain_ = std::move(chain);
  return {};
}

}  // namespace halvern::admission
