#pragma once

#include "trust-crypto/TrustFormatError.hpp"
#include "trust-crypto/WireValues.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/ByteWriter.hpp"

namespace halvern::trust_crypto {

// The canonical byte form of a DeviceDescriptor inside trust lists, trust
// statements and pairing transcripts: kind, platform and browser wire
// values (browser 0 when none), then the model as a text field of at most
// 32 bytes (an absent model is written as the empty text).

// invalidField("browser") for a browser family on a non-browser kind; the
// model's text-field errors under "model".
[[nodiscard]] TrustResult<base::Bytes> canonicalBytes(const DeviceDescriptor& device);
[[nodiscard]] TrustResult<void> writeCanonicalDevice(viewer_protocol::ByteWriter& writer,
                                                     const DeviceDescriptor& device);

// Reads one canonical form; an empty model reads back as absent.
[[nodiscard]] TrustResult<DeviceDescriptor> readCanonicalDevice(viewer_protocol::ByteReader& reader);
// As readCanonicalDevice, and trailingBytes unless every byte was used.
[[nodiscard]] TrustResult<DeviceDescriptor> deviceFromCanonicalBytes(base::ByteView bytes);

}  // namespace halvern::trust_crypto
