#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace halvern::capture {

// Memory layouts of a picture. The Y'CbCr layouts carry BT.709 video-range
// samples; bgra is 8-bit B, G, R, A in that byte order (premultiplied alpha).
enum class PixelFormat : uint8_t {
  bgra,  // one packed plane
  nv12,  // Y plane + interleaved CbCr plane at half width and height
  i420,  // Y, Cb, Cr planes, chroma at half width and height
  i444,  // Y, Cb, Cr planes, all full size
};

// One plane of a picture: `height` rows of `stride` bytes from `data`, of
// which the first `width` samples (pixels, or CbCr pairs for nv12) count.
struct PlaneView {
  uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};

// An owning picture in one of the PixelFormat layouts. Rows are padded to a
// multiple of 64 bytes so that SIMD code in the codec libraries and Cairo
// (which wants 4-byte alignment) can work on them in place. Movable and
// copyable; a copy duplicates the pixels.
class PixelBuffer {
 public:
  // Nothing for a size below 1×1, above 16384 on a side, or an odd size for
  // the 4:2:0 layouts (their chroma planes need whole sample pairs).
  [[nodiscard]] static std::optional<PixelBuffer> make(PixelFormat format, int width, int height);

  [[nodiscard]] PixelFormat format() const { return format_; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] int planeCount() const { return planeCount_; }
  // Views into the buffer's own memory; `index` below planeCount().
  [[nodiscard]] PlaneView plane(int index);
  [[nodiscard]] PlaneView plane(int index) const;

  // Bytes per sample unit in plane `index` (4 for bgra, 2 for the nv12 CbCr
  // plane, else 1).
  [[nodiscard]] static int bytesPerUnit(PixelFormat format, int index);

 private:
  PixelBuffer() = default;

  PixelFormat format_ = PixelFormat::bgra;
  int width_ = 0;
  int height_ = 0;
  int planeCount_ = 0;
  std::array<size_t, 3> offsets_{};
  std::array<PlaneView, 3> shapes_{};  // data pointers unset; offsets_ locate them
  std::vector<uint8_t> storage_;
};

}  // namespace halvern::capture
