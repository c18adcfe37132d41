/*
 * Maps device and trust enumerations to single bytes and back by shifting the position by one,
 * which leaves 0 free to mean that no browser is given. Encoding does no range check, while
 * decoding checks the byte against a count before casting.
 */
#include "trust-crypto/WireValues.hpp"

namespace halvern::trust_crypto {

// Every enumeration here is written as its position plus one, so the wire
// value of a case and its decoder stay in step with the declaration order.
namespace {

template <typename E>
uint8_t positionPlusOne(E v) {
  return static_cast<uint8_t>(static_cast<int>(v) + 1);
}

// The count is passed by hand, so a new enumerator needs its decoder's count raised too. With
// count 2, byte 2 becomes position 1, while 0 and 3 fail.
template <typename E>
TrustResult<E> fromPositionPlusOne(uint8_t byte, uint8_t count, const char* field) {
  if (byte < 1 || byte > count) return std::unexpected(TrustFormatError::invalidField(field));
  return static_cast<E>(byte - 1);
}

}  // namespace

uint8_t wireValue(DeviceKind v) { return positionPlusOne(v); }
uint8_t wireValue(DevicePlatform v) { return positionPlusOne(v); }
uint8_t wireValue(std::optional<BrowserFamily> v) { return v ? positionPlusOne(*v) : 0; }
uint8_t wireValue(TrustMode v) { return positionPlusOne(v); }
uint8_t wireValue(TrustAddedBy v) { return positionPlusOne(v); }

TrustResult<DeviceKind> deviceKindFromWire(uint8_t byte) {
  return fromPositionPlusOne<DeviceKind>(byte, 2, "kind");
}
TrustResult<DevicePlatform> devicePlatformFromWire(uint8_t byte) {
  return fromPositionPlusOne<DevicePlatform>(byte, 8, "platform");
}
TrustResult<std::optional<BrowserFamily>> browserFamilyFromWire(uint8_t byte) {
  // Zero is handled first because the shared helper would refuse it as out of range.
  if (byte == 0) return std::optional<BrowserFamily>{};
  auto family = fromPositionPlusOne<BrowserFamily>(byte, 5, "browser");
  if (!family) return std::unexpected(family.error());
  return std::optional<BrowserFamily>(*family);
}
TrustResult<TrustMode> trustModeFromWire(uint8_t byte) { return fromPositionPlusOne<TrustMode>(byte, 3, "mode"); }
TrustResult<TrustAddedBy> trustAddedByFromWire(uint8_t byte) {
  return fromPositionPlusOne<TrustAddedBy>(byte, 3, "addedBy");
}

}  // namespace halvern::trust_crypto
