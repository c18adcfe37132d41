/*
 * Converts UTF-8 text to NFC through ICU, whose normaliser works on UTF-16: the text is checked,
 * widened, normalised and narrowed back. One status value runs through the calls, and a failure at
 * any of them gives no value instead of partial text.
 */
#include "admission/detail/Nfc.hpp"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <limits>
#include <vector>

#include "base/Bytes.hpp"

namespace halvern::admission::detail {

std::optional<std::string> toNfc(std::string_view text) {
  if (!base::isValidUtf8(base::asBytes(text))) return std::nullopt;
  if (text.empty()) return std::string();
  // Composition never lengthens UTF-16 past three times the source's length.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;

  std::vector<UChar> source(text.size() + 1);
  int32_t sourceLength = 0;
  u_strFromUTF8(source.data(), static_cast<int32_t>(source.size()), &sourceLength, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::vector<UChar> composed(static_cast<size_t>(sourceLength) * 3 + 1);
  const int32_t composedLength = unorm2_normalize(nfc, source.data(), sourceLength, composed.data(),
                                                  static_cast<int32_t>(composed.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::string out(static_cast<size_t>(composedLength) * 3 + 1, '\0');
  int32_t outLength = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, composed.data(), composedLength, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // The buffers are sized for the worst case, so the result is cut to its real length. For "e"
  // plus U+0301, 3 bytes become 2 units, then 1 composed unit, and 2 bytes of the 4-byte buffer
  // remain.
  out.resize(static_cast<size_t>(outLength));
  return out;
}

}  // namespace halvern::admission::detail
