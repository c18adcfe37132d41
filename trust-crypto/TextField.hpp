#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "trust-crypto/TrustFormatError.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/ByteWriter.hpp"

namespace halvern::trust_crypto {

// The rules of every bounded text field of the trust formats, in this order:
// at most maxBytes UTF-8 bytes (else tooLarge), no control character and
// well-formed UTF-8 (else invalidField), in Normalization Form C (else
// invalidField).
[[nodiscard]] TrustResult<void> checkTextField(std::string_view text, size_t maxBytes, const std::string& field);

// Reads a u16 count and the text; truncated when bytes are missing, then the
// checks above (a count above the limit is tooLarge before anything else).
[[nodiscard]] TrustResult<std::string> readTextField(viewer_protocol::ByteReader& reader, size_t maxBytes,
                                                     const std::string& field);

// Writes a checked text as a u16 count and its bytes.
[[nodiscard]] TrustResult<void> writeTextField(viewer_protocol::ByteWriter& writer, std::string_view text,
                                               size_t maxBytes, const std::string& field);

}  // namespace halvern::trust_crypto
