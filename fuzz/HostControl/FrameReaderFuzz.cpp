// The control socket's frame reader and client-frame decoder on a stream
// cut into pieces: whatever arrives, no crash, bodies within the limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HostControl/FrameCodec.hpp"
#include "HostControl/FrameReader.hpp"
#include "HostControl/HostControlProtocol.hpp"

using namespace halvern::host_control;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece length, so reads split frames anywhere.
  const size_t piece = 1 + data[0] % 64;
  FrameReader reader;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    reader.append(halvern::base::ByteView(data + at, n));
    for (;;) {
      auto body = reader.next();
      if (!body) return 0;  // too large: the connection would close
      if (!*body) break;
      if ((*body)->size() > HostControlProtocol::maxFrameSize) std::abort();
      if (auto frame = FrameCodec::decodeClient(**body)) {
        // What decodes encodes again and reads back the same.
        auto again = FrameCodec::encode(*frame);
        if (again) {
          auto back = FrameCodec::decodeClient(halvern::base::ByteView(*again).subspan(4));
          if (!back || !(*back == *frame)) std::abort();
        }
      }
    }
  }
  return 0;
}
