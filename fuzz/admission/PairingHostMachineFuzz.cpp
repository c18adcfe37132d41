// The host side of a pairing takes the input's control messages (decoded
// as the host would receive them) among an honest peer's, with codes,
// confirmations, time and further pairings chosen by the input; the rig
// checks the machines' promises after every step. The first input byte
// picks the purpose and whether the device list is full.
#include <cstddef>
#include <cstdint>

#include "fuzz/admission/PairingRig.hpp"

using namespace halvern::fuzz_pairing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Rig rig(data[0] & 1 ? PairingPurpose::guest : PairingPurpose::owner, (data[0] & 2) != 0, Target::host);
  halvern::viewer_protocol::ByteReader in(halvern::base::ByteView(data + 1, size - 1));
  while (rig.step(in)) {
  }
  return 0;
}
