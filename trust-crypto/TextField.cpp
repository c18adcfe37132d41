/*
 * Checks bounded text fields and moves them to and from a u16 count followed by UTF-8 bytes.
 * Reading and writing both go through checkTextField, so for one limit the two directions accept
 * the same texts. Its byte-level tests come first because the normalization test, done with ICU on
 * a UTF-16 copy, assumes well-formed UTF-8.
 */
#include "trust-crypto/TextField.hpp"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <vector>

#include "trust-crypto/ControlCharacter.hpp"

namespace halvern::trust_crypto {

namespace {

// Whether the (valid UTF-8) text equals its NFC form.
bool isNfc(std::string_view text) {
  if (text.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  // An ICU failure counts as not normalized, so the field is refused.
  if (U_FAILURE(status)) return false;
  // UTF-16 needs no more units than UTF-8 has bytes, and one more leaves room for the terminator:
  // the 3 bytes of "e" plus U+0301 give 2 units, which are not NFC because U+00E9 exists.
  std::vector<UChar> utf16(text.size() + 1);
  int32_t length = 0;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  const UBool normalized = unorm2_isNormalized(nfc, utf16.data(), length, &status);
  return U_SUCCESS(status) && normalized;
}

}  // namespace

TrustResult<void> checkTextField(std::string_view text, size_t maxBytes, const std::string& field) {
  if (text.size() > maxBytes) return std::unexpected(TrustFormatError::tooLarge(field));
  if (containsControlCharacter(text) || !base::isValidUtf8(base::asBytes(text))) {
    return std::unexpected(TrustFormatError::invalidField(field));
  }
  if (!isNfc(text)) return std::unexpected(TrustFormatError::invalidField(field));
  return {};
}

TrustResult<std::string> readTextField(viewer_protocol::ByteReader& reader, size_t maxBytes,
                                       const std::string& field) {
  auto count = reader.u16();
  if (!count) return std::unexpected(TrustFormatError::truncated());
  auto bytes = reader.view(*count);
  if (!bytes) return std::unexpected(TrustFormatError::truncated());
  // Tested after the bytes are taken: with a limit of 64, a count of 70 is truncated if only 10
  // bytes remain, tooLarge if all 70 do.
  if (*count > maxBytes) return std::unexpected(TrustFormatError::tooLarge(field));
  if (!base::isValidUtf8(*bytes)) return std::unexpected(TrustFormatError::invalidField(field));
  std::string text(bytes->begin(), bytes->end());
  if (auto ok = checkTextField(text, maxBytes, field); !ok) return std::unexpected(ok.error());
  return text;
}

TrustResult<void> writeTextField(viewer_protocol::ByteWriter& writer, std::string_view text, size_t maxBytes,
                                 const std::string& field) {
  if (auto ok = checkTextField(text, maxBytes, field); !ok) return ok;
  writer.u16(static_cast<uint16_t>(text.size()));  // maxBytes of every field is far below 65,535
  writer.raw(base::asBytes(text));
  return {};
}

}  // namespace halvern::trust_crypto
