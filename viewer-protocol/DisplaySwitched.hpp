/*
 * Holds the outcome of one display request and ties each status to the word that stands for it on
 * the wire.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Json.hpp"
#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The agent's answer to a SelectDisplay.
struct DisplaySwitched {
  enum class Status : uint8_t { switched, unchanged, notFound, failed };

  uint32_t requestID = 0;  // the requestID of the request answered
  uint32_t displayID = 0;
  // Starts as failed, so an answer whose status was not set does not claim a switch.
  Status status = Status::failed;

  bool operator==(const DisplaySwitched&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<DisplaySwitched> fromJson(const base::Json& json);
};

template <>
struct WireEnum<DisplaySwitched::Status> {
  // The size is written out. A fifth status needs a fifth pair and a 5 here; a size larger than
  // the list compiles but leaves a pair of switched and empty text.
  static constexpr std::array<std::pair<DisplaySwitched::Status, std::string_view>, 4> cases{{
      {DisplaySwitched::Status::switched, "switched"},
      {DisplaySwitched::Status::unchanged, "unchanged"},
      {DisplaySwitched::Status::notFound, "notFound"},
      {DisplaySwitched::Status::failed, "failed"},
  }};
};

}  // namespace halvern::viewer_protocol
