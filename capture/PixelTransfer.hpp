#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "capture/PixelBuffer.hpp"

namespace halvern::capture {

// Converts pictures between layouts (and sizes), BT.709 video range on the
// Y'CbCr side. Not thread-safe.
class PixelTransfer {
 public:
  virtual ~PixelTransfer() = default;
  // Fills `destination` from `source`; a status (0 = done).
  [[nodiscard]] virtual int32_t transfer(const PixelBuffer& source, PixelBuffer& destination) = 0;
};

// Called inside the encoder's set-up; it must not call back into the encoder.
using PixelTransferFactory = std::function<std::expected<std::unique_ptr<PixelTransfer>, int32_t>()>;

}  // namespace halvern::capture
