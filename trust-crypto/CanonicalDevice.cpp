/*
 * Turns a device descriptor into one fixed byte sequence and back: three single wire bytes, then
 * the model text. The write and read functions work on a caller's stream, so a device can sit
 * inside a larger message, while the other two wrap them for a device that stands alone. Both
 * directions refuse a browser family on an app and hold the model to the same limit.
 */
#include "trust-crypto/CanonicalDevice.hpp"

#include "trust-crypto/TextField.hpp"
#include "trust-crypto/WireValues.hpp"

namespace halvern::trust_crypto {

TrustResult<void> writeCanonicalDevice(viewer_protocol::ByteWriter& writer, const DeviceDescriptor& device) {
  if (device.browser && device.kind != DeviceKind::browser) {
    return std::unexpected(TrustFormatError::invalidField("browser"));
  }
  const std::string model = device.model.value_or("");
  // Checked before the first byte goes out, so a bad model leaves the caller's writer untouched
  // instead of holding three bytes of an unfinished device.
  if (auto ok = checkTextField(model, DeviceDescriptor::maxModelBytes, "model"); !ok) return ok;
  writer.u8(wireValue(device.kind));
  writer.u8(wireValue(device.platform));
  writer.u8(wireValue(device.browser));
  return writeTextField(writer, model, DeviceDescriptor::maxModelBytes, "model");
}

TrustResult<base::Bytes> canonicalBytes(const DeviceDescriptor& device) {
  viewer_protocol::ByteWriter writer(5 + DeviceDescriptor::maxModelBytes);
  if (auto ok = writeCanonicalDevice(writer, device); !ok) return std::unexpected(ok.error());
  return std::move(writer).bytes();
}

TrustResult<DeviceDescriptor> readCanonicalDevice(viewer_protocol::ByteReader& reader) {
  auto kindByte = reader.u8();
  if (!kindByte) return std::unexpected(TrustFormatError::truncated());
  auto kind = deviceKindFromWire(*kindByte);
  if (!kind) return std::unexpected(kind.error());
  auto platformByte = reader.u8();
  if (!platformByte) return std::unexpected(TrustFormatError::truncated());
  auto platform = devicePlatformFromWire(*platformByte);
  if (!platform) return std::unexpected(platform.error());
  auto browserByte = reader.u8();
  if (!browserByte) return std::unexpected(TrustFormatError::truncated());
  auto browser = browserFamilyFromWire(*browserByte);
  if (!browser) return std::unexpected(browser.error());
  if (*kind == DeviceKind::app && browser->has_value()) {
    return std::unexpected(TrustFormatError::invalidField("browser"));
  }
  auto model = readTextField(reader, DeviceDescriptor::maxModelBytes, "model");
  if (!model) return std::unexpected(model.error());
  DeviceDescriptor device{*kind, *platform, *browser, std::nullopt};
  // No model and an empty model are written as the same bytes, so a descriptor with an empty
  // string comes back with none.
  if (!model->empty()) device.model = std::move(*model);
  return device;
}

TrustResult<DeviceDescriptor> deviceFromCanonicalBytes(base::ByteView bytes) {
  viewer_protocol::ByteReader reader(bytes);
  auto device = readCanonicalDevice(reader);
  if (!device) return device;
  // The reader stops right after the model, so leftover input shows only here.
  if (!reader.isAtEnd()) return std::unexpected(TrustFormatError::trailingBytes());
  return device;
}

}  // namespace halvern::trust_crypto
