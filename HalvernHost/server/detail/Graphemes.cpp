/*
 * Counts and cuts UTF-8 text by user-perceived characters, using ICU's character break iterator.
 * Each function opens its own Breaks, steps through the boundaries from the start, and works in
 * bytes instead when ICU cannot be set up.
 */
#include "HalvernHost/server/detail/Graphemes.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace halvern::halvern_host::server::detail {

namespace {

// Owns both ICU handles, hence no copying. After any failure it is null, so callers need to test
// only that; text may still be open and is closed by the destructor.
struct Breaks {
  UText* text = nullptr;
  UBreakIterator* it = nullptr;
  explicit Breaks(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return;
    it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
      it = nullptr;
      return;
    }
    ubrk_setUText(it, text, &status);
    if (U_FAILURE(status)) {
      ubrk_close(it);
      it = nullptr;
    }
  }
  ~Breaks() {
    if (it) ubrk_close(it);
    if (text) utext_close(text);
  }
  Breaks(const Breaks&) = delete;
  Breaks& operator=(const Breaks&) = delete;
};

}  // namespace

size_t graphemeCount(std::string_view utf8) {
  if (utf8.empty()) return 0;
  Breaks b(utf8);
  if (!b.it) return utf8.size();
  size_t n = 0;
  ubrk_first(b.it);
  while (ubrk_next(b.it) != UBRK_DONE) ++n;
  return n;
}

std::string graphemePrefix(std::string_view utf8, size_t count) {
  if (utf8.empty() || count == 0) return {};
  Breaks b(utf8);
  if (!b.it) return std::string(utf8.substr(0, count));
  ubrk_first(b.it);
  int32_t end = 0;
  // Each step moves end to the next boundary. For "e", U+0301, "x" and count 1, end is 3, keeping
  // the accent with its letter. Text with fewer than count characters is returned whole.
  for (size_t i = 0; i < count; ++i) {
    const int32_t next = ubrk_next(b.it);
    if (next == UBRK_DONE) return std::string(utf8);
    end = next;
  }
  // Offsets of a UTF-8 UText are byte offsets.
  return std::string(utf8.substr(0, static_cast<size_t>(end)));
}

}  // namespace halvern::halvern_host::server::detail
