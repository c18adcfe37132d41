#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "trust-crypto/Labels.hpp"
#include "trust-crypto/PairingPin.hpp"
#include "trust-crypto/TrustFormatError.hpp"
#include "trust-crypto/TrustIdentity.hpp"
#include "trust-crypto/WireValues.hpp"

namespace halvern::trust_crypto {

// The exact bytes both sides of a pairing hash into the six-digit code, for
// the three situations. Each begins with its label and one 0x00 byte; keys
// and texts are counted, nonces and the commitment raw (32 bytes each).
struct PairingTranscript {
  static constexpr std::string_view atMacDomain = labels::pairAtMac;
  static constexpr std::string_view guestDomain = labels::pairGuest;
  static constexpr std::string_view fromDeviceDomain = labels::pairFromDevice;
  static constexpr size_t maxPins = 16;
  static constexpr size_t maxMacIDBytes = 64;

  // Owner pairing at the Mac.
  [[nodiscard]] static TrustResult<base::Bytes> atMac(base::ByteView macIdentity,
                                                                 const DeviceDescriptor& device,
                                                                 const TrustIdentity& identity,
                                                                 base::ByteView commit,
                                                                 base::ByteView nonceMac,
                                                                 base::ByteView nonceDevice);
  // Guest verification; the grant is 32 hex digits, written in the case given.
  [[nodiscard]] static TrustResult<base::Bytes> guest(base::ByteView macIdentity,
                                                                 std::string_view grant,
                                                                 const DeviceDescriptor& device,
                                                                 const TrustIdentity& identity,
                                                                 base::ByteView commit,
                                                                 base::ByteView nonceMac,
                                                                 base::ByteView nonceDevice);
  // Pairing approved from another device, naming up to 16 Macs.
  [[nodiscard]] static TrustResult<base::Bytes> fromDevice(
      base::ByteView approverIdentity, std::string_view targetMac, const DeviceDescriptor& device,
      const TrustIdentity& identity, const std::vector<PairingPin>& pins, base::ByteView commit,
      base::ByteView nonceApprover, base::ByteView nonceDevice);
};

}  // namespace halvern::trust_crypto
