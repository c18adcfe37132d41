#pragma once

#include <cstddef>
#include <expected>
#include <optional>

#include "HostControl/FrameError.hpp"
#include "base/Bytes.hpp"

namespace halvern::host_control {

// Cuts whole frame bodies out of a stream of received bytes. A plain value
// owned by one connection.
class FrameReader {
 public:
  void append(base::ByteView bytes);

  // The next whole body (a copy), or none while no whole frame is buffered;
  // `tooLarge` with the announced length as soon as a header above the limit
  // is in, before any of its body. Nothing is consumed then; the caller is
  // to give the connection up.
  [[nodiscard]] std::expected<std::optional<base::Bytes>, FrameError> next();

  [[nodiscard]] size_t buffered() const { return buffer_.size() - start_; }

 private:
  base::Bytes buffer_;
  size_t start_ = 0;  // bytes before it were handed out; compacted lazily
};

}  // namespace halvern::host_control
