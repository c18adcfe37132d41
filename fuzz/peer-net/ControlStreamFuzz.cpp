// The opening read of a fresh connection: the bytes a viewer sends on its
// control stream, read as the first frame under the hello limit, then as
// later frames under the stream's own limit. A refused length must be
// refused before any body byte counts; whatever decodes must re-encode.
#include <cstddef>
#include <cstdint>

#include "peer-net/ControlStream.hpp"
#include "peer-net/HalvernEndpoint.hpp"
#include "viewer-protocol/ControlCodec.hpp"

using halvern::peer_net::ControlStream;
using halvern::peer_net::HalvernEndpoint;
using halvern::base::ByteView;
using halvern::viewer_protocol::ControlCodec;
using halvern::viewer_protocol::ControlMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView rest(data, size);
  int64_t limit = HalvernEndpoint::maxHelloSize;
  while (rest.size() >= 4) {
    auto length = ControlStream::bodyLength(rest.first(4), limit);
    if (!length) {
      if (length.error().length <= limit) __builtin_trap();
      return 0;
    }
    if (*length > limit) __builtin_trap();
    rest = rest.subspan(4);
    if (rest.size() < *length) return 0;
    auto message = ControlStream::decodeBody(rest.first(*length));
    rest = rest.subspan(*length);
    if (message) {
      auto again = ControlCodec::encode(*message);
      if (!again) __builtin_trap();
      (void)message->describe();
    }
    limit = ControlStream::maxBodySize;
  }
  return 0;
}
