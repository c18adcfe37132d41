#pragma once

#include "base/Bytes.hpp"

namespace halvern::viewer_protocol {

using base::asBytes;
using base::Bytes;
using base::ByteView;
using base::isValidUtf8;

}  // namespace halvern::viewer_protocol
