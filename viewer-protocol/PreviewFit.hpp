#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/Bytes.hpp"
#include "viewer-protocol/ControlCodecError.hpp"
#include "viewer-protocol/PreviewImage.hpp"

namespace halvern::viewer_protocol {

// Fitting a preview still into one previewImage message: the first JPEG
// quality of PreviewLimits::jpegQualities whose image holds at most
// PreviewLimits::maxImageBytes and whose message at most
// PreviewLimits::maxMessageBytes.
struct PreviewFit {
  double quality = 0;  // the quality that fitted
  base::Bytes image;         // the image encoded at that quality

  bool operator==(const PreviewFit&) const = default;

  // Both are called synchronously from firstFitting(), which holds no state
  // of its own, so they may do anything, firstFitting() included.
  // Encodes the picture at a quality in (0, 1]; nothing when it cannot.
  using Encoder = std::function<std::optional<base::Bytes>(double quality)>;
  // Builds the still's answer around the given image bytes.
  using MessageBuilder = std::function<PreviewImage(const base::Bytes& image)>;

  // Length of the JSON body of the previewImage control message carrying
  // `image`, as the control codec writes it (sorted keys, no whitespace, "/"
  // escaped, image as padded base64), without the 4-byte frame length. Fails
  // with the JSON writer's error.
  [[nodiscard]] static ControlResult<int64_t> messageBytes(const PreviewImage& image);

  // Walks the qualities in order and returns the first that fits, or nothing:
  // a quality whose encoding is missing, empty or too large is skipped
  // without building its message; a message that cannot be measured counts
  // as not fitting.
  [[nodiscard]] static std::optional<PreviewFit> firstFitting(const Encoder& encode, const MessageBuilder& message);
};

}  // namespace halvern::viewer_protocol
