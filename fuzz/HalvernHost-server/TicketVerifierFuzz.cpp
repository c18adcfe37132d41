// Runs whole tokens through a verifier with one pinned key: the checks
// before the signature must refuse every shape they do not accept without
// crashing, and whatever verifies is a ticket for this Mac within its time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "HalvernHost/server/TicketVerifier.hpp"
#include "base/Bytes.hpp"

using namespace halvern::halvern_host::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TicketVerifier verifier = [] {
    const auto key = halvern::trust_crypto::Ed25519PrivateKey::fromSeed(halvern::base::Bytes(32, 7)).value();
    return TicketVerifier(halvern::trust_crypto::Ed25519PublicKey::fromRaw(key.publicKey()).value(), "mac-1",
                          OwnerAccount::unchecked());
  }();
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  const int64_t now = 1'800'000'000'000'000;
  if (auto ticket = verifier.verify(token, now)) {
    if (ticket->mac != "mac-1" || ticket->exp < 1'800'000'000 - 30 || ticket->exp > 1'800'000'000 + 120) __builtin_trap();
  }
  (void)verifier.verify(token, halvern::base::Bytes(32, 1), 0);
  (void)TicketVerifier::sameFingerprint(token, token);
  return 0;
}
