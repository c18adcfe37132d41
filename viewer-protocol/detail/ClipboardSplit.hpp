#pragma once

#include <string_view>
#include <vector>

namespace halvern::viewer_protocol::detail {

// The text cut into pieces of at most ClipboardLimits::chunkBytes, never
// inside a UTF-8 sequence: a scalar that would cross the limit starts the
// next piece. Expects valid UTF-8; an empty text gives one empty piece. The
// views point into `text`.
[[nodiscard]] std::vector<std::string_view> clipboardPieces(std::string_view text);

}  // namespace halvern::viewer_protocol::detail
