/*
 * Cuts text into views in one pass, stepping a whole UTF-8 sequence at a time so that a cut can
 * fall only between scalars.
 */
#include "viewer-protocol/detail/ClipboardSplit.hpp"

#include <cstddef>

#include "viewer-protocol/ClipboardLimits.hpp"

namespace halvern::viewer_protocol::detail {
namespace {

// Length of the UTF-8 sequence that starts with `lead` (the text is valid).
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::vector<std::string_view> clipboardChunks(std::string_view text) {
  constexpr auto limit = static_cast<std::size_t>(ClipboardLimits::chunkBytes);
  std::vector<std::string_view> chunks;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t h = sequenceLength(static_cast<unsigned char>(text[at]));
    // With a limit of 4, three ASCII letters and then a 2-byte scalar give 3 + 2 > 4, so the cut
    // falls at 3. The first test prevents empty chunks.
    if (at > start && at - start + h > limit) {
      chunks.push_back(text.substr(start, at - start));
      start = at;
    }
    at += h;
  }
  chunks.push_back(text.substr(start));
  return chunks;
}

}  // namespace halvern::viewer_protocol::detail
