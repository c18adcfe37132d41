#pragma once

namespace halvern::media_transport {

// Whether the picture is moving or still: moving pictures keep their frame
// rate and give up scale first, still pictures the other way round.
enum class VideoContent { moving, still };

}  // namespace halvern::media_transport
