// Verifies device proofs whose fields and fingerprints come from the input
// (newline-separated: key, sig, iat, Mac fingerprint, browser fingerprint).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trust-crypto/DeviceProofMessage.hpp"

using halvern::trust_crypto::DeviceProof;
using halvern::trust_crypto::DeviceProofMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (fields.size() < 5) {
    const size_t end = text.find('\n', start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  fields.resize(5);
  uint64_t digits = 0;
  for (char c : fields[2]) digits = digits * 10 + static_cast<uint64_t>(c & 0x0F);  // wraps: any value is fair
  const auto iat = static_cast<int64_t>(digits);
  const DeviceProof proof{std::string(fields[0]), iat, std::string(fields[1])};
  if (auto hex = DeviceProofMessage::fingerprintHex(fields[3]); hex && hex->size() != 64) __builtin_trap();
  (void)DeviceProofMessage::verify(proof, fields[3], fields[4],
                                   // a clock value near the proof's time, within the clock's range
                                   std::chrono::system_clock::time_point(
                                       std::chrono::seconds(static_cast<int64_t>(digits % 4'000'000'000))));
  return 0;
}
