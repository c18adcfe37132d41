#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/Bytes.hpp"
#include "base/Json.hpp"
#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The answer to a preview request: a still, or why there is none.
struct PreviewImage {
  enum class Status : uint8_t { ok, off, noPermission, inUse, locked, displayAsleep, busy, failed };

  uint32_t seq = 0;  // the seq of the request answered
  Status status = Status::failed;
  std::optional<std::string> format;
  std::optional<int64_t> width;   // pixels
  std::optional<int64_t> height;  // pixels
  std::optional<uint32_t> displayID;
  std::optional<int64_t> displayCount;
  std::optional<int64_t> ageMillis;
  std::optional<base::Bytes> data;  // the encoded image

  // An ok answer with every still field present.
  [[nodiscard]] static PreviewImage still(uint32_t seq, std::string format, int64_t width, int64_t height,
                                          uint32_t displayID, int64_t displayCount, int64_t ageMillis, base::Bytes data);
  // An answer without a still. `ok` is stored as `failed`: an ok answer
  // must carry its still.
  [[nodiscard]] static PreviewImage answer(uint32_t seq, Status status);

  bool operator==(const PreviewImage&) const = default;

  [[nodiscard]] base::Json toJson() const;
  // An unknown status text reads as `failed`. An ok answer must name a
  // format of 1 to 16 bytes, a size of 1 to 640 each way and 1 to 44,000
  // image bytes; any other answer must carry no image.
  [[nodiscard]] static base::JsonResult<PreviewImage> fromJson(const base::Json& json);
};

template <>
struct WireEnum<PreviewImage::Status> {
  static constexpr std::array<std::pair<PreviewImage::Status, std::string_view>, 8> cases{{
      {PreviewImage::Status::ok, "ok"},
      {PreviewImage::Status::off, "off"},
      {PreviewImage::Status::noPermission, "noPermission"},
      {PreviewImage::Status::inUse, "inUse"},
      {PreviewImage::Status::locked, "locked"},
      {PreviewImage::Status::displayAsleep, "displayAsleep"},
      {PreviewImage::Status::busy, "busy"},
      {PreviewImage::Status::failed, "failed"},
  }};
  // An unknown status from a newer peer reads as failed.
  static constexpr PreviewImage::Status fallback = PreviewImage::Status::failed;
};

}  // namespace halvern::viewer_protocol
