#pragma once

#include <string>

namespace halvern::media_transport {

// Why a datagram path refused a datagram.
struct PathError {
  enum class Kind {
    closed,    // the connection is gone
    tooLarge,  // above the path's datagram size
    blocked,   // no room now; may succeed later
    failed,    // anything else the transport reports
  };

  Kind kind = Kind::failed;
  std::string detail;  // our own short text, never peer data

  bool operator==(const PathError&) const = default;
};

}  // namespace halvern::media_transport
