// Decodes device-chain records; an accepted record must encode back to the
// same bytes. Records that decode are also offered to a chain as genesis.
#include <cstddef>
#include <cstdint>

#include "trust-crypto/ChainRecord.hpp"
#include "trust-crypto/DeviceChain.hpp"

using halvern::trust_crypto::ChainRecord;
using halvern::trust_crypto::DeviceChain;
using halvern::base::ByteView;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  auto record = ChainRecord::decode(input);
  if (!record) return 0;
  if (record->encoded() != halvern::base::Bytes(input.begin(), input.end())) __builtin_trap();
  if (record->hash().size() != 32) __builtin_trap();
  (void)record->hasValidSignature();
  (void)DeviceChain::make({*record}, std::nullopt);
  return 0;
}
