/*
 * Builds preview answers and converts them to and from JSON. Reading first decodes the fields by
 * type, then checks them against the status: an ok answer needs a complete image, another status
 * must have none. The two factories set the status to match, but still does not check sizes, so
 * fromJson can refuse what it built.
 */
#include "viewer-protocol/PreviewImage.hpp"

#include "viewer-protocol/PreviewLimits.hpp"
#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// Shared by toJson and fromJson, so a key added here is both written and read.
constexpr auto fields = [](auto& io, auto& self) {
  io("seq", self.seq);
  io("status", self.status);
  io("format", self.format);
  io("width", self.width);
  io("height", self.height);
  io("displayID", self.displayID);
  io("displayCount", self.displayCount);
  io("ageMillis", self.ageMillis);
  io("data", self.data);
};

// An absent value counts as outside the range.
bool within(const std::optional<int64_t>& value, int64_t low, int64_t high) {
  return value && *value >= low && *value <= high;
}

}  // namespace

PreviewImage PreviewImage::still(uint32_t seq, std::string format, int64_t width, int64_t height, uint32_t displayID,
                                 int64_t displayCount, int64_t ageMillis, base::Bytes data) {
  // Filled by position, so the arguments must follow the declaration order of the fields; swapped
  // width and height would still compile.
  return {seq, Status::ok, std::move(format), width, height, displayID, displayCount, ageMillis, std::move(data)};
}

PreviewImage PreviewImage::answer(uint32_t seq, Status status) {
  PreviewImage image;
  image.seq = seq;
  image.status = status == Status::ok ? Status::failed : status;
  return image;
}

base::Json PreviewImage::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<PreviewImage> PreviewImage::fromJson(const base::Json& json) {
  auto image = detail::readRecord<PreviewImage>(json, fields);
  if (!image) return image;
  if (image->status != Status::ok) {
    // A status text unknown here has already become failed, so such an answer is refused too if it
    // carries data.
    if (image->data) return std::unexpected(base::JsonError::corrupted({}, "only an ok preview carries an image"));
    return image;
  }
  // Absent counts as zero bytes, which the lower bound of 1 below then refuses.
  const int64_t formatBytes = image->format ? std::ssize(*image->format) : 0;
  const int64_t dataBytes = image->data ? std::ssize(*image->data) : 0;
  const bool namesImage = formatBytes >= 1 && formatBytes <= PreviewLimits::maxFormatBytes &&
                          within(image->width, 1, PreviewLimits::maxEdge) &&
                          within(image->height, 1, PreviewLimits::maxEdge) && dataBytes >= 1 &&
                          dataBytes <= PreviewLimits::maxImageBytes;
  if (!namesImage) return std::unexpected(base::JsonError::corrupted({}, "an ok preview names its image"));
  // Optional even in an ok answer: absence passes, but a count that is present must be 1 to 16.
  if (image->displayCount && !within(image->displayCount, 1, 16))
    return std::unexpected(base::JsonError::corrupted({}, "displayCount out of range"));
  if (image->ageMillis && *image->ageMillis < 0)
    return std::unexpected(base::JsonError::corrupted({}, "negative ageMillis"));
  return image;
}

}  // namespace halvern::viewer_protocol
