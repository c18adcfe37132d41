#pragma once

#include <cstdint>
#include <variant>

#include "media-transport/ReassembledFrame.hpp"

namespace halvern::media_transport {

// What the Reassembler reports: a frame delivered in order, or the number
// of a frame that will never be delivered.
struct ReassemblyEvent {
  struct Lost {
    uint32_t frameSeq = 0;
    bool operator==(const Lost&) const = default;
  };
  using Value = std::variant<ReassembledFrame, Lost>;

  Value value;

  [[nodiscard]] const ReassembledFrame* frame() const { return std::get_if<ReassembledFrame>(&value); }
  [[nodiscard]] const Lost* lost() const { return std::get_if<Lost>(&value); }

  bool operator==(const ReassemblyEvent&) const = default;
};

}  // namespace halvern::media_transport
