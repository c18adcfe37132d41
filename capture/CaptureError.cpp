/*
 * Turns a CaptureError into short text, adding the display id or the platform's detail only for
 * the codes that carry one.
 */
#include "capture/CaptureError.hpp"

#include <fmt/format.h>

namespace halvern::capture {

std::string describe(const CaptureError& error) {
  switch (error.code) {
    case CaptureError::Code::permissionMissing:
      return "permissionMissing";
    case CaptureError::Code::displayNotFound:
      return fmt::format("displayNotFound({})", error.displayID);
    case CaptureError::Code::noDisplay:
      return "noDisplay";
    case CaptureError::Code::system:
      return fmt::format("system({})", error.detail);
  }
  // Reached only when `code` holds none of the enumerators.
  return "unknown";
}

}  // namespace halvern::capture
