// The SDP parser and candidate parser on arbitrary text; what parses must
// write out and parse back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "browser-webrtc/src/stack/Candidate.hpp"
#include "browser-webrtc/src/stack/SessionDescription.hpp"

using namespace halvern::browser_webrtc::stack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)Candidate::parse(text);
  (void)Fingerprint::parse(text);
  const auto sd = SessionDescription::parse(text);
  if (!sd) return 0;
  (void)sd->effectiveSetup();
  (void)sd->effectiveIcePwd();
  (void)sd->fingerprints();
  const std::string written = sd->toString();
  const auto again = SessionDescription::parse(written);
  if (!again || again->toString() != written) std::abort();
  return 0;
}
