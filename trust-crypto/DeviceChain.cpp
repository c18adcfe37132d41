/*
 * Replays signed records into a current picture of a group of devices: who belongs, who was
 * removed, and which client may reach which host. The genesis record is checked by itself and
 * seeds the state; each later record passes through append, which tests its position, its link to
 * the previous hash, its signature and then the rules of its payload, judged against the state
 * left by the records before it. The signing helpers produce records but leave the state alone, so
 * a new record counts only once append accepts it.
 */
#include "trust-crypto/DeviceChain.hpp"

#include <algorithm>

#include "trust-crypto/P256.hpp"
#include "trust-crypto/detail/Signed.hpp"

namespace halvern::trust_crypto {

using base::Bytes;
using base::ByteView;
using Kind = ChainError::Kind;

namespace {

ChainResult<void> fail(Kind kind) { return std::unexpected(ChainError::of(kind)); }

// Entry rules shared by the genesis owner and added devices. A wrong key gives invalidKey, while
// empty roles or a long name give malformed; the name is measured in bytes, so 128 passes and 129
// fails.
ChainResult<void> checkEntry(const DeviceEntry& e) {
  if (!P256PublicKey::fromX963(e.identityKey)) return fail(Kind::invalidKey);
  if (e.endpointKey.size() != 32) return fail(Kind::invalidKey);
  if (e.roles.isEmpty() || e.name.size() > 128) return std::unexpected(ChainError::malformed("entry"));
  return {};
}

std::expected<ChainRecord, SignerError> signRecord(ChainRecord record, const ChainSigner& signer) {
  // The signed body includes the signer key, so it must be set before signedBytes runs or the
  // signature would not verify.
  record.signerKey = signer.publicKeyX963();
  record.signature.clear();
  auto signature = signer.sign(detail::labelledMessage(ChainRecord::label, record.signedBytes()));
  if (!signature) return std::unexpected(signature.error());
  record.signature = std::move(*signature);
  return record;
}

}  // namespace

ChainResult<DeviceChain> DeviceChain::make(const std::vector<ChainRecord>& records,
                                           std::optional<Bytes> pinnedGenesisHash) {
  if (records.empty()) return std::unexpected(ChainError::of(Kind::notGenesis));
  const ChainRecord& genesis = records.front();
  const auto* payload = std::get_if<ChainPayload::Genesis>(&genesis.payload.value);
  if (!payload || genesis.sequence != 0 || genesis.prevHash != ChainRecord::zeroHash()) {
    return std::unexpected(ChainError::of(Kind::notGenesis));
  }
  const DeviceEntry& owner = payload->owner;
  if (auto ok = checkEntry(owner); !ok) return std::unexpected(ok.error());
  // The founding record is self-signed: its key must be that of the owner it introduces, who must
  // hold the signer role, so the chain starts with one device able to extend it.
  if (!owner.roles.contains(DeviceRoles::signer()) || genesis.signerKey != owner.identityKey) {
    return std::unexpected(ChainError::of(Kind::unauthorizedSigner));
  }
  if (!genesis.hasValidSignature()) return std::unexpected(ChainError::of(Kind::badSignature));
  const Bytes hash = genesis.hash();
  if (pinnedGenesisHash && *pinnedGenesisHash != hash) return std::unexpected(ChainError::of(Kind::genesisMismatch));

  DeviceChain chain;
  chain.devices_.emplace(owner.id(), owner);
  chain.records_.push_back(genesis);
  chain.headHash_ = hash;
  chain.genesisHash_ = hash;
  for (size_t i = 1; i < records.size(); ++i) {
    if (auto ok = chain.append(records[i]); !ok) return std::unexpected(ok.error());
  }
  return chain;
}

// Uses the devices as they stand before the record is applied, so a signer may remove itself while
// another signer remains.
bool DeviceChain::countsAsSigner(const ChainRecord& record) const {
  auto it = devices_.find(record.signerID());
  return it != devices_.end() && it->second.roles.contains(DeviceRoles::signer());
}

// Only current devices are searched, so a removed device's endpoint key may be used again.
bool DeviceChain::endpointKeyUsed(ByteView key, const DeviceID* except) const {
  return std::ranges::any_of(devices_, [&](const auto& item) {
    return (!except || item.first != *except) && std::ranges::equal(item.second.endpointKey, key);
  });
}

ChainResult<void> DeviceChain::append(const ChainRecord& record) {
  // Sequence numbers start at 0, so with three records held only number 3 fits.
  if (record.sequence != records_.size()) {
    return std::unexpected(ChainError::wrongSequence(records_.size(), record.sequence));
  }
  if (record.prevHash != headHash_) return fail(Kind::wrongPrevHash);
  if (!record.hasValidSignature()) return fail(Kind::badSignature);
  const bool signer = countsAsSigner(record);

  // Each case checks everything before it changes anything.
  struct Apply {
    DeviceChain& chain;
    const ChainRecord& record;
    bool signer;

    ChainResult<void> operator()(const ChainPayload::Genesis&) const {
      return std::unexpected(ChainError::malformed("second genesis"));
    }
    ChainResult<void> operator()(const ChainPayload::AddDevice& p) const {
      if (!signer) return fail(Kind::unauthorizedSigner);
      if (auto ok = checkEntry(p.entry); !ok) return ok;
      const DeviceID id = p.entry.id();
      // Nothing ever leaves the removed set, so an identity key that was taken out cannot come
      // back, even under a new name or endpoint key.
      if (chain.removed_.contains(id)) return fail(Kind::deviceWasRemoved);
      if (chain.devices_.contains(id)) return fail(Kind::deviceAlreadyPresent);
      if (chain.endpointKeyUsed(p.entry.endpointKey, nullptr)) return fail(Kind::endpointKeyInUse);
      chain.devices_.emplace(id, p.entry);
      return {};
    }
    ChainResult<void> operator()(const ChainPayload::RemoveDevice& p) const {
      if (!signer) return fail(Kind::unauthorizedSigner);
      auto it = chain.devices_.find(p.device);
      if (it == chain.devices_.end()) return fail(Kind::unknownDevice);
      // If the device is a signer and there is only one, it is this one; removing it would leave
      // nobody able to add devices or change grants.
      if (it->second.roles.contains(DeviceRoles::signer()) && chain.signers().size() == 1) {
        return fail(Kind::lastSigner);
      }
      chain.devices_.erase(it);
      chain.removed_.insert(p.device);
      std::erase_if(chain.grants_, [&](const Grant& g) { return g.client == p.device || g.host == p.device; });
      return {};
    }
    ChainResult<void> operator()(const ChainPayload::RotateEndpoint& p) const {
      // A device without the signer role may still replace its own endpoint key. One already
      // removed passes this test for its own id, then fails below as unknownDevice.
      if (!signer && record.signerID() != p.device) return fail(Kind::unauthorizedSigner);
      auto it = chain.devices_.find(p.device);
      if (it == chain.devices_.end()) return fail(Kind::unknownDevice);
      if (p.endpointKey.size() != 32) return fail(Kind::invalidKey);
      // The device itself is left out of the search, so rotating to the key it already has
      // succeeds.
      if (chain.endpointKeyUsed(p.endpointKey, &p.device)) return fail(Kind::endpointKeyInUse);
      it->second.endpointKey = p.endpointKey;
      return {};
    }
    ChainResult<void> operator()(const ChainPayload::Grant& p) const {
      if (!signer) return fail(Kind::unauthorizedSigner);
      auto client = chain.devices_.find(p.client);
      auto host = chain.devices_.find(p.host);
      if (client == chain.devices_.end() || !client->second.roles.contains(DeviceRoles::client()) ||
          host == chain.devices_.end() || !host->second.roles.contains(DeviceRoles::host())) {
        return fail(Kind::invalidGrant);
      }
      // A pair already granted is refused, so an accepted Grant always changes the set.
      if (!chain.grants_.insert(Grant{p.client, p.host}).second) return fail(Kind::invalidGrant);
      return {};
    }
    ChainResult<void> operator()(const ChainPayload::RevokeGrant& p) const {
      if (!signer) return fail(Kind::unauthorizedSigner);
      if (chain.grants_.erase(Grant{p.client, p.host}) == 0) return fail(Kind::invalidGrant);
      return {};
    }
  };

  if (auto ok = std::visit(Apply{*this, record, signer}, record.payload.value); !ok) return ok;
  records_.push_back(record);
  headHash_ = record.hash();
  return {};
}

std::vector<DeviceEntry> DeviceChain::signers() const {
  std::vector<DeviceEntry> out;
  for (const auto& [id, entry] : devices_) {
    if (entry.roles.contains(DeviceRoles::signer())) out.push_back(entry);
  }
  return out;
}

std::set<Bytes> DeviceChain::allowedEndpointKeys(const DeviceID& host) const {
  std::set<Bytes> keys;
  for (const Grant& g : grants_) {
    if (g.host != host) continue;
    // The key is looked up at each call instead of being stored in the grant, so after a rotation
    // the new key is allowed and the old one is not.
    if (auto it = devices_.find(g.client); it != devices_.end()) keys.insert(it->second.endpointKey);
  }
  return keys;
}

bool DeviceChain::isAllowed(ByteView endpointKey, const DeviceID& host) const {
  return allowedEndpointKeys(host).contains(Bytes(endpointKey.begin(), endpointKey.end()));
}

std::expected<ChainRecord, SignerError> DeviceChain::makeGenesis(const DeviceEntry& owner, const ChainSigner& signer,
                                                                 uint64_t timestamp) {
  ChainRecord record{0, ChainRecord::zeroHash(), timestamp, {}, ChainPayload{ChainPayload::Genesis{owner}}, {}};
  return signRecord(std::move(record), signer);
}

std::expected<ChainRecord, SignerError> DeviceChain::makeRecord(ChainPayload payload, const ChainSigner& signer,
                                                                uint64_t timestamp) const {
  // Payload rules are not tested here: removing an unknown device gets signed and then fails in
  // append, as does a record made before the chain grew.
  ChainRecord record{nextSequence(), headHash_, timestamp, {}, std::move(payload), {}};
  return signRecord(std::move(record), signer);
}

}  // namespace halvern::trust_crypto
