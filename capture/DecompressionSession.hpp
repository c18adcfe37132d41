#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "base/Bytes.hpp"
#include "capture/PixelBuffer.hpp"
#include "capture/VideoFormatDescription.hpp"

namespace halvern::capture {

// A video decompression session behind the decoder. Not thread-safe.
class DecompressionSession {
 public:
  virtual ~DecompressionSession() = default;

  [[nodiscard]] virtual bool isHardwareAccelerated() const = 0;
  // Whether the session can go on with pictures of another description.
  [[nodiscard]] virtual bool canAcceptFormatDescription(const VideoFormatDescription& description) const = 0;
  // Decodes one picture of 4-byte length-prefixed NAL units described by
  // `description`, synchronously: a status (0 = fine), and on success the
  // picture in `image` (left empty when the decoder gave none).
  [[nodiscard]] virtual int32_t decodeFrame(base::ByteView sample, const VideoFormatDescription& description,
                                            std::optional<PixelBuffer>& image) = 0;
  virtual void invalidate() = 0;
};

// Makes a session for a description; `requireHardware` refuses software
// decoding. A status (coderNotFound when no decoder meets it) or the session.
// Called inside the decoder's decode(); it must not call back into the decoder.
using DecompressionSessionFactory = std::function<std::expected<std::unique_ptr<DecompressionSession>, int32_t>(
    const VideoFormatDescription& description, bool requireHardware)>;

}  // namespace halvern::capture
