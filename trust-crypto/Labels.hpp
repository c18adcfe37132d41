#pragma once

#include <string_view>

namespace halvern::trust_crypto {

// The domain labels that begin every signed message, commitment and code of
// the trust formats. Every party that signs or checks these records must use
// the same texts, so they are chosen here once. Each is ASCII of the form
// product/purpose/version with a fixed length; the separator that follows a
// label (0x00 or a newline) is written by the record that uses it.
namespace labels {

inline constexpr std::string_view trustList = "halvern/trust-list/v1";
inline constexpr std::string_view trustStatement = "halvern/trust/v1";
inline constexpr std::string_view ticketKeyCertificate = "halvern/ticket-key-cert/v1";
inline constexpr std::string_view ticketKeyRevocation = "halvern/ticket-key-revoke/v1";
// Begins the rotation message of a pinned ticket key.
inline constexpr std::string_view ticketKey = "halvern/ticket-key/v1";
inline constexpr std::string_view pairCommit = "halvern/pair-commit/v1";
inline constexpr std::string_view pairAtMac = "halvern/pair-at-mac/v1";
inline constexpr std::string_view pairGuest = "halvern/guest-verify/v1";
inline constexpr std::string_view pairFromDevice = "halvern/pair-from-device/v1";
inline constexpr std::string_view pairingCode = "halvern/pair-sas/v1";
inline constexpr std::string_view deviceChain = "halvern/chain/v1";
inline constexpr std::string_view deviceProof = "halvern/device-proof/v1";
inline constexpr std::string_view accountLink = "halvern/account-link/v1";

// The lengths every peer relies on.
static_assert(trustList.size() == 21);
static_assert(trustStatement.size() == 16);
static_assert(ticketKeyCertificate.size() == 26);
static_assert(ticketKeyRevocation.size() == 28);
static_assert(ticketKey.size() == 21);
static_assert(pairCommit.size() == 22);
static_assert(pairAtMac.size() == 22);
static_assert(pairGuest.size() == 23);
static_assert(pairFromDevice.size() == 27);
static_assert(pairingCode.size() == 19);
static_assert(deviceChain.size() == 16);
static_assert(deviceProof.size() == 23);
static_assert(accountLink.size() == 23);

}  // namespace labels
}  // namespace halvern::trust_crypto
