/*
 * Turns a pointer state into its fixed 18-byte form and back. Both directions follow one layout:
 * two 32-bit counters, a kind byte, the buttons byte, then two 4-byte coordinates whose type the
 * kind byte selects. A change to the order on one side needs the same change on the other.
 */
#include "viewer-protocol/PointerState.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "viewer-protocol/detail/InputRead.hpp"

namespace halvern::viewer_protocol {

void PointerState::encode(ByteWriter& writer) const {
  writer.u32(seq);
  writer.u32(afterBatch);
  if (const auto* absolute = std::get_if<AbsoluteMotion>(&motion)) {
    // The kind byte, 0 for absolute and 1 for relative, is what decode branches on; both forms
    // take 4 + 4 + 1 + 1 + 8 = 18 bytes.
    writer.u8(0);
    writer.u8(buttons);
    writer.f32(absolute->x);
    writer.f32(absolute->y);
  } else {
    const auto& relative = std::get<RelativeMotion>(motion);
    writer.u8(1);
    writer.u8(buttons);
    writer.i32(relative.totalX);
    writer.i32(relative.totalY);
  }
}

WireResult<PointerState> PointerState::decode(ByteReader& reader) {
  PointerState state;
  auto seq = reader.u32();
  if (!seq) return std::unexpected(seq.error());
  auto afterBatch = reader.u32();
  if (!afterBatch) return std::unexpected(afterBatch.error());
  auto kind = reader.u8();
  if (!kind) return std::unexpected(kind.error());
  auto buttons = reader.u8();
  if (!buttons) return std::unexpected(buttons.error());
  state.seq = *seq;
  state.afterBatch = *afterBatch;
  state.buttons = *buttons;
  if (*kind == 0) {
    auto x = detail::readUnitFraction(reader);
    if (!x) return std::unexpected(x.error());
    auto y = detail::readUnitFraction(reader);
    if (!y) return std::unexpected(y.error());
    state.motion = AbsoluteMotion{*x, *y};
  } else if (*kind == 1) {
    auto x = reader.i32();
    if (!x) return std::unexpected(x.error());
    auto y = reader.i32();
    if (!y) return std::unexpected(y.error());
    state.motion = RelativeMotion{*x, *y};
  } else {
    // Without a known kind the remaining eight bytes have no meaning, so the state is refused.
    return std::unexpected(WireError::invalidValue("pointer kind " + std::to_string(*kind)));
  }
  return state;
}

}  // namespace halvern::viewer_protocol
