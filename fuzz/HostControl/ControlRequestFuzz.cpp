// The request decoder on one JSON body: a request frame either fails as
// malformed or round-trips, and its log text never shows the password.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HostControl/FrameCodec.hpp"

using namespace halvern::host_control;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto frame = FrameCodec::decodeClient(halvern::base::ByteView(data, size));
  if (!frame) return 0;
  if (auto* request = std::get_if<ClientFrame::Request>(&frame->value)) {
    const auto& r = request->request;
    const std::string text = r.description();
    if (r.kind == ControlRequest::Kind::signIn && text != "signIn") std::abort();
    (void)r.minimumVersion();
    auto json = r.toJson();
    auto back = ControlRequest::fromJson(json);
    if (!back || !(*back == r)) std::abort();
  }
  return 0;
}
