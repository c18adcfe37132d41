#pragma once

#include <string_view>
#include <vector>

namespace halvern::viewer_protocol::detail {

// The text cut into chunks of at most ClipboardLimits::chunkBytes, never
// inside a UTF-8 sequence: a scalar that would cross the limit starts the
// next chunk. Expects valid UTF-8; an empty text gives one empty chunk. The
// views point into `text`.
[[nodiscard]] std::vector<std::string_view> clipboardChunks(std::string_view text);

}  // namespace halvern::viewer_protocol::detail
