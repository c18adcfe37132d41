#pragma once

// Devices, signers and records the chain tests share.

#include <gtest/gtest.h>

#include "trust-crypto/ChainRecord.hpp"
#include "trust-crypto/DeviceEntry.hpp"
#include "trust-crypto/LowS.hpp"
#include "trust-crypto/SoftwareChainSigner.hpp"

namespace halvern::trust_crypto::testing {

using base::Bytes;

// A device with a fresh identity key and its own signer.
struct TestDevice {
  SoftwareChainSigner signer;
  DeviceEntry entry;

  static TestDevice make(DeviceRoles roles, uint8_t endpointByte, std::string name = "device") {
    SoftwareChainSigner signer(P256PrivateKey::generate().value());
    DeviceEntry entry{signer.publicKeyX963(), Bytes(32, endpointByte), roles, std::move(name)};
    return {std::move(signer), std::move(entry)};
  }
  [[nodiscard]] DeviceID id() const { return entry.id(); }
};

// r and n − s: the other valid encoding of a raw signature.
inline Bytes otherS(const Bytes& signature) {
  Bytes out = signature;
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const auto k = static_cast<size_t>(i);
    int d = int(LowS::order[k]) - int(signature[32 + k]) - borrow;
    borrow = d < 0;
    out[32 + k] = static_cast<uint8_t>(d + 256 * borrow);
  }
  return out;
}

}  // namespace halvern::trust_crypto::testing
