/*
 * Picks a JPEG quality for a preview by trial: encode, check the image size, build the message and
 * measure its real encoded length.
 */
#include "viewer-protocol/PreviewFit.hpp"

#include <utility>

#include "viewer-protocol/ControlCodec.hpp"
#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/PreviewLimits.hpp"

namespace halvern::viewer_protocol {

ControlResult<int64_t> PreviewFit::messageBytes(const PreviewImage& image) {
  auto text = ControlCodec::encodeBody(ControlMessage::previewImage{image});
  if (!text) return std::unexpected(text.error());
  return static_cast<int64_t>(text->size());
}

std::optional<PreviewFit> PreviewFit::firstFitting(const Encoder& encode, const MessageBuilder& message) {
  for (const double quality : PreviewLimits::jpegQualities) {
    std::optional<base::Bytes> image = encode(quality);
    if (!image || image->empty() || static_cast<int64_t>(image->size()) > PreviewLimits::maxImageBytes) continue;
    const auto bytes = messageBytes(message(*image));
    // The image limit alone is not enough: 44,000 bytes become 58,668 characters of base64,
    // leaving 1,332 for the other fields and for escaping each "/".
    if (!bytes || *bytes > PreviewLimits::maxMessageBytes) continue;
    return PreviewFit{quality, std::move(*image)};
  }
  return std::nullopt;
}

}  // namespace halvern::viewer_protocol
