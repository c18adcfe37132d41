#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "trust-crypto/ChainError.hpp"
#include "trust-crypto/ChainRecord.hpp"
#include "trust-crypto/ChainSigner.hpp"
#include "trust-crypto/DeviceEntry.hpp"
#include "trust-crypto/DeviceID.hpp"
#include "trust-crypto/Grant.hpp"

namespace halvern::trust_crypto {

// The verified state of one device chain: its accepted records and what
// they add up to. A value: copies are independent; callers that share one
// serialise their own access. Invariants after every successful operation:
// records is not empty; headHash is the hash of the last record; every grant
// names devices in `devices`; devices and removed are disjoint; endpoint
// keys are unique; at least one device has the signer role.
class DeviceChain {
 public:
  // Replays the records from the genesis record; every record is accepted or
  // the first error is returned. A pinned genesis hash must match.
  [[nodiscard]] static ChainResult<DeviceChain> make(const std::vector<ChainRecord>& records,
                                                     std::optional<base::Bytes> pinnedGenesisHash);

  // Applies one record; on any error the chain is left exactly as it was.
  [[nodiscard]] ChainResult<void> append(const ChainRecord& record);

  [[nodiscard]] const std::vector<ChainRecord>& records() const { return records_; }
  [[nodiscard]] const std::map<DeviceID, DeviceEntry>& devices() const { return devices_; }
  [[nodiscard]] const std::set<DeviceID>& removed() const { return removed_; }
  [[nodiscard]] const std::set<Grant>& grants() const { return grants_; }
  [[nodiscard]] const base::Bytes& headHash() const { return headHash_; }
  [[nodiscard]] const base::Bytes& genesisHash() const { return genesisHash_; }
  [[nodiscard]] uint64_t nextSequence() const { return records_.size(); }
  // The entries whose roles contain signer.
  [[nodiscard]] std::vector<DeviceEntry> signers() const;

  // The current endpoint keys of the clients granted on the host.
  [[nodiscard]] std::set<base::Bytes> allowedEndpointKeys(const DeviceID& host) const;
  [[nodiscard]] bool isAllowed(base::ByteView endpointKey, const DeviceID& host) const;

  // Signs a genesis record for the owner; only the signer's error can occur.
  [[nodiscard]] static std::expected<ChainRecord, SignerError> makeGenesis(const DeviceEntry& owner,
                                                                            const ChainSigner& signer,
                                                                            uint64_t timestamp);
  // Signs the record that would extend this chain; does not append it.
  [[nodiscard]] std::expected<ChainRecord, SignerError> makeRecord(ChainPayload payload, const ChainSigner& signer,
                                                                    uint64_t timestamp) const;

 private:
  DeviceChain() = default;
  [[nodiscard]] bool countsAsSigner(const ChainRecord& record) const;
  [[nodiscard]] bool endpointKeyUsed(base::ByteView key, const DeviceID* except) const;

  std::vector<ChainRecord> records_;
  std::map<DeviceID, DeviceEntry> devices_;
  std::set<DeviceID> removed_;
  std::set<Grant> grants_;
  base::Bytes headHash_ = ChainRecord::zeroHash();
  base::Bytes genesisHash_ = ChainRecord::zeroHash();
};

}  // namespace halvern::trust_crypto
