/*
 * Converts a clipboard chunk to and from JSON by running one field list in both directions.
 */
#include "viewer-protocol/ClipboardChunk.hpp"

#include "viewer-protocol/detail/JsonFields.hpp"

namespace halvern::viewer_protocol {
namespace {

// The strings are the wire keys; changing one changes the format that peers see.
constexpr auto fields = [](auto& io, auto& self) {
  io("seq", self.seq);
  io("index", self.index);
  io("count", self.count);
  io("text", self.text);
};

}  // namespace

base::Json ClipboardChunk::toJson() const { return detail::writeRecord(*this, fields); }

base::JsonResult<ClipboardChunk> ClipboardChunk::fromJson(const base::Json& json) {
  return detail::readRecord<ClipboardChunk>(json, fields);
}

}  // namespace halvern::viewer_protocol
