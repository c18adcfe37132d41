// Reads ECDSA P-256 signatures in DER as other tools write them. Only
// exactly one SEQUENCE of two INTEGERs is accepted, so an accepted input is
// the one DER form of its raw signature: converting back gives the input's
// bytes, and the raw form is 64 bytes that convert both ways.
#include <cstddef>
#include <cstdint>

#include "trust-crypto/P256.hpp"

using halvern::trust_crypto::Bytes;
using halvern::trust_crypto::ByteView;
using halvern::trust_crypto::p256SignatureFromDer;
using halvern::trust_crypto::p256SignatureToDer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  if (auto raw = p256SignatureFromDer(input)) {
    if (raw->size() != 64) __builtin_trap();
    auto der = p256SignatureToDer(*raw);
    if (!der || *der != Bytes(input.begin(), input.end())) __builtin_trap();
  }
  // The input as a raw signature: 64 bytes always convert, and come back.
  if (auto der = p256SignatureToDer(input)) {
    if (size != 64) __builtin_trap();
    auto raw = p256SignatureFromDer(*der);
    if (!raw || *raw != Bytes(input.begin(), input.end())) __builtin_trap();
  } else if (size == 64) {
    __builtin_trap();
  }
  return 0;
}
