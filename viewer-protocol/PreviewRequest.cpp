/*
 * Converts preview requests to and from JSON and matches formats against the request's list.
 * Decoding runs in two stages: the fields are read by type, then sizes and format words are
 * checked against PreviewLimits. toJson makes no such check, so a default request can be written
 * but not read back.
 */
#include "viewer-protocol/PreviewRequest.hpp"

#include <algorithm>

#include "viewer-protocol/PreviewLimits.hpp"
#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

constexpr auto fields = [](auto& io, auto& self) {
  io("seq", self.seq);
  io("maxWidth", self.maxWidth);
  io("maxHeight", self.maxHeight);
  io("formats", self.formats);
};

bool edgeInRange(int64_t edge) {
  return edge >= PreviewLimits::requestEdgeMin && edge <= PreviewLimits::requestEdgeMax;
}

}  // namespace

bool PreviewRequest::accepts(std::string_view format) const {
  // Compares whole words with case, so "JPEG" does not match "jpeg".
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

base::Json PreviewRequest::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<PreviewRequest> PreviewRequest::fromJson(const base::Json& json) {
  auto request = detail::readRecord<PreviewRequest>(json, fields);
  if (!request) return request;
  // Both ends are allowed: 4,096 passes, while 0 and 4,097 fail.
  if (!edgeInRange(request->maxWidth) || !edgeInRange(request->maxHeight))
    return std::unexpected(base::JsonError::corrupted({}, "preview size out of range"));
  const auto& formats = request->formats;
  // One bad word refuses the whole request; unknown or repeated words of valid length pass.
  const bool badFormats = formats.empty() || std::ssize(formats) > PreviewLimits::maxFormats ||
                          std::any_of(formats.begin(), formats.end(), [](const std::string& word) {
                            return word.empty() || std::ssize(word) > PreviewLimits::maxFormatBytes;
                          });
  if (badFormats) return std::unexpected(base::JsonError::corrupted({}, "bad preview formats"));
  return request;
}

}  // namespace halvern::viewer_protocol
