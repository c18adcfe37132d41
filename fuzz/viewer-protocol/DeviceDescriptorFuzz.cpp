// Reads arbitrary JSON as each device, trust and pairing record; whatever
// decodes must write and read back to an equal value. These records are also
// read outside the control codec (the trusted-device store keeps
// descriptors as JSON).
#include <cstddef>
#include <cstdint>

#include "base/Json.hpp"
#include "viewer-protocol/DeviceDescriptor.hpp"
#include "viewer-protocol/DeviceProof.hpp"
#include "viewer-protocol/PairNonce.hpp"
#include "viewer-protocol/PairReveal.hpp"
#include "viewer-protocol/PairStart.hpp"
#include "viewer-protocol/PairStatus.hpp"
#include "viewer-protocol/PairingRequired.hpp"
#include "viewer-protocol/TrustInfo.hpp"

using namespace halvern;
using namespace halvern::viewer_protocol;

namespace {

template <typename Record>
void roundTrip(const base::Json& json) {
  auto record = Record::fromJson(json);
  if (!record) return;
  auto text = base::writeJson(record->toJson());
  if (!text) __builtin_trap();  // parsed strings are UTF-8, so writing cannot fail
  auto again = base::parseJson(base::asBytes(*text));
  if (!again) __builtin_trap();
  auto back = Record::fromJson(*again);
  if (!back || !(*back == *record)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView bytes(data, size);
  if (base::jsonNestingDepth(bytes, 32) > 32) return 0;
  auto json = base::parseJson(bytes);
  if (!json) return 0;
  roundTrip<DeviceDescriptor>(*json);
  roundTrip<DeviceProof>(*json);
  roundTrip<TrustInfo>(*json);
  roundTrip<PairingRequired>(*json);
  roundTrip<PairStatus>(*json);
  roundTrip<PairStart>(*json);
  roundTrip<PairNonce>(*json);
  roundTrip<PairReveal>(*json);
  return 0;
}
