#pragma once

#include <string>

namespace halvern::trust_crypto {

// A failure of the platform's key or signature machinery (key import,
// signing, random source). The text names the operation that failed; it
// never carries key material.
struct SignerError {
  std::string text;

  bool operator==(const SignerError&) const = default;
};

}  // namespace halvern::trust_crypto
