/*
 * Lays out a repair packet's header in one of two forms that share their first 14 bytes and differ
 * after them.
 */
#include "viewer-protocol/FECRepairHeader.hpp"

#include "viewer-protocol/DatagramType.hpp"
#include "viewer-protocol/detail/BigEndian.hpp"

namespace halvern::viewer_protocol {

void FECRepairHeader::store(uint8_t* out) const {
  out[0] = static_cast<uint8_t>(isReedSolomon() ? DatagramType::fecReedSolomon : DatagramType::fec);
  out[1] = display;
  detail::store32(out + 2, frameSeq);
  out[6] = fecGroup;
  detail::store16(out + 7, firstFragment);
  detail::store16(out + 9, groupSize);
  detail::store16(out + 11, frameFragmentCount);
  out[13] = flags.rawValue;
  if (!isReedSolomon()) {
    detail::store16(out + 14, lengthXor);
    return;
  }
  // Bytes 14 and 15 hold lastLength here but lengthXor in the XOR form, so a reader must look at
  // the type byte first.
  detail::store16(out + 14, lastLength);
  out[16] = repairIndex;
  out[17] = repairCount;
}

}  // namespace halvern::viewer_protocol
