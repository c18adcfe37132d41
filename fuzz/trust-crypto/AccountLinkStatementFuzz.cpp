// Decodes an account-link statement from JSON as a peer or the account
// server could send it. The first input byte gives the length of the
// account id that follows; the rest is the JSON text. An accepted statement
// writes JSON that decodes to the same statement, and a statement that
// verifies for one account id never verifies for another.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "trust-crypto/AccountLink.hpp"

using halvern::trust_crypto::AccountLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t idLength = std::min<size_t>(data[0], size - 1);
  const std::string accountID(reinterpret_cast<const char*>(data + 1), idLength);
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + idLength), size - 1 - idLength);
  auto statement = AccountLink::Statement::fromJson(text);
  if (!statement) return 0;
  auto again = AccountLink::Statement::fromJson(statement->json());
  if (!again || *again != *statement) __builtin_trap();
  if (AccountLink::verify(*statement, accountID) && AccountLink::verify(*statement, accountID + "x")) __builtin_trap();
  return 0;
}
