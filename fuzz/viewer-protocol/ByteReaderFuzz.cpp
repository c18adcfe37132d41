// Drives the reader's primitives in an order chosen by the input itself.
#include <cstddef>
#include <cstdint>

#include "viewer-protocol/ByteReader.hpp"

using halvern::viewer_protocol::ByteReader;
using halvern::base::ByteView;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader r(halvern::base::ByteView(data, size));
  while (!r.isAtEnd()) {
    const int64_t before = r.remaining();
    auto op = r.u8();
    if (!op) break;
    bool ok = true;
    switch (*op % 9) {
      case 0: ok = r.u16().has_value(); break;
      case 1: ok = r.u32().has_value(); break;
      case 2: ok = r.u64().has_value(); break;
      case 3: ok = r.f32().has_value(); break;
      case 4: ok = r.boolean().has_value(); break;
      case 5: ok = r.bytes16().has_value(); break;
      case 6: ok = r.string16().has_value(); break;
      // Here op is 7, 16 and so on up to 250, so the count runs from -121 to 122 and covers
      // negative requests as well as ones past the end.
      case 7: ok = r.take(static_cast<int64_t>(*op) - 128).has_value(); break;
      default: (void)r.rest(); break;
    }
    // Checked before the failure exit, so a refused read must also leave the remaining count
    // within bounds.
    if (r.remaining() > before || r.remaining() < 0) __builtin_trap();
    if (!ok) break;
  }
  return 0;
}
