#pragma once

#include <cstring>
#include <string_view>

#include "base/Bytes.hpp"

namespace halvern::trust_crypto::detail {

// label, then `separator`, then the body: the message a binary record signs.
[[nodiscard]] inline base::Bytes labelledMessage(std::string_view label, base::ByteView body,
                                                            uint8_t separator = 0x00) {
  // Sized up front and filled with memcpy: g++ 12 misreads range inserts
  // of a string_view into a fresh vector as an overflow.
  base::Bytes out(label.size() + 1 + body.size());
  if (!label.empty()) std::memcpy(out.data(), label.data(), label.size());
  out[label.size()] = separator;
  if (!body.empty()) std::memcpy(out.data() + label.size() + 1, body.data(), body.size());
  return out;
}

// The binary form of a signed record: its body, then its signature.
[[nodiscard]] inline base::Bytes bodyThenSignature(base::ByteView body,
                                                              base::ByteView signature) {
  base::Bytes out(body.size() + signature.size());
  if (!body.empty()) std::memcpy(out.data(), body.data(), body.size());
  if (!signature.empty()) std::memcpy(out.data() + body.size(), signature.data(), signature.size());
  return out;
}

}  // namespace halvern::trust_crypto::detail
