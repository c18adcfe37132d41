/*
 * Checks parameter sets by the first header byte of each, then copies them with their codec into a
 * description, in the order given. One unsuitable set fails the whole call. Completeness is judged
 * after the loop, so the sets may come in any order and repeat.
 */
#include "capture/VideoFormatDescription.hpp"

#include "capture/MediaStatus.hpp"
#include "capture/detail/NalUnit.hpp"

namespace halvern::capture {

using detail::h264NalType;
using detail::hevcNalType;
using detail::kH264Pps;
using detail::kH264Sps;
using detail::kH264SpsExtension;
using detail::kHevcPps;
using detail::kHevcSps;
using detail::kHevcVps;

std::expected<VideoFormatDescription, int32_t> VideoFormatDescription::make(
    VideoCodec codec, const std::vector<base::Bytes>& parameterSets) {
  bool haveVps = false;
  bool haveSps = false;
  bool havePps = false;
  for (const base::Bytes& set : parameterSets) {
    // A NAL header is 1 byte (H.264) or 2 (HEVC), plus at least one byte of payload.
    const size_t header = codec == VideoCodec::h264 ? 1 : 2;
    // The size test comes first so that set[0] exists when its top bit, which must be zero, is
    // read.
    if (set.size() <= header || (set[0] & 0x80) != 0) return std::unexpected(MediaStatus::invalidParameterSets);
    if (codec == VideoCodec::h264) {
      const int type = h264NalType(set[0]);
      if (type == kH264Sps) {
        haveSps = true;
      } else if (type == kH264Pps) {
        havePps = true;
      } else if (type != kH264SpsExtension) {
        return std::unexpected(MediaStatus::invalidParameterSets);
      }
    } else {
      // For example, 0x40 gives 32 (VPS) and 0x42 gives 33 (SPS).
      const int type = hevcNalType(set[0]);
      if (type == kHevcVps) {
        haveVps = true;
      } else if (type == kHevcSps) {
        haveSps = true;
      } else if (type == kHevcPps) {
        havePps = true;
      } else {
        return std::unexpected(MediaStatus::invalidParameterSets);
      }
    }
  }
  // H.264 has no VPS, so haveVps counts for HEVC only. An empty list leaves all flags false and is
  // refused here.
  const bool complete = haveSps && havePps && (codec == VideoCodec::h264 || haveVps);
  if (!complete) return std::unexpected(MediaStatus::invalidParameterSets);
  return VideoFormatDescription{codec, parameterSets};
}

}  // namespace halvern::capture
