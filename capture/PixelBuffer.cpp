/*
 * Lays out pictures of one to three planes in a single block of zeroed memory. make() checks the
 * size, describes each plane, then gives it a padded stride and an offset into the block. plane()
 * joins that description with the current storage address.
 */
#include "capture/PixelBuffer.hpp"

namespace halvern::capture {

namespace {

constexpr int kMaxSide = 16384;
constexpr int kRowAlignment = 64;

// Rounds up to the next multiple of 64: a bgra row of 1366 pixels has 5464 bytes and gets a stride
// of 5504.
int alignedStride(int bytes) { return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

}  // namespace

int PixelBuffer::bytesPerUnit(PixelFormat format, int index) {
  if (format == PixelFormat::bgra) return 4;
  if (format == PixelFormat::nv12 && index == 1) return 2;
  return 1;
}

std::optional<PixelBuffer> PixelBuffer::make(PixelFormat format, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  const bool subsampled = format == PixelFormat::nv12 || format == PixelFormat::i420;
  if (subsampled && (width % 2 != 0 || height % 2 != 0)) return std::nullopt;

  PixelBuffer buffer;
  buffer.format_ = format;
  buffer.width_ = width;
  buffer.height_ = height;
  switch (format) {
    case PixelFormat::bgra:
      buffer.planeCount_ = 1;
      buffer.shapes_[0] = {nullptr, 0, width, height};
      break;
    case PixelFormat::nv12:
      buffer.planeCount_ = 2;
      buffer.shapes_[0] = {nullptr, 0, width, height};
      buffer.shapes_[1] = {nullptr, 0, width / 2, height / 2};
      break;
    case PixelFormat::i420:
      buffer.planeCount_ = 3;
      buffer.shapes_[0] = {nullptr, 0, width, height};
      buffer.shapes_[1] = {nullptr, 0, width / 2, height / 2};
      buffer.shapes_[2] = {nullptr, 0, width / 2, height / 2};
      break;
    case PixelFormat::i444:
      buffer.planeCount_ = 3;
      for (int i = 0; i < 3; ++i) buffer.shapes_[i] = {nullptr, 0, width, height};
      break;
  }
  // Planes follow each other without gaps. For nv12 at 1920×1080, Y takes 2,073,600 bytes from
  // offset 0 and CbCr, 960 pairs wide and 540 rows high, another 1,036,800 after it.
  size_t total = 0;
  for (int i = 0; i < buffer.planeCount_; ++i) {
    PlaneView& shape = buffer.shapes_[i];
    shape.stride = alignedStride(shape.width * bytesPerUnit(format, i));
    buffer.offsets_[i] = total;
    total += static_cast<size_t>(shape.stride) * static_cast<size_t>(shape.height);
  }
  buffer.storage_.assign(total, 0);
  return buffer;
}

PlaneView PixelBuffer::plane(int index) {
  PlaneView view = shapes_.at(static_cast<size_t>(index));
  // The address is worked out on each call and never kept in shapes_, so a copied or moved buffer
  // cannot point into another one's storage.
  view.data = storage_.data() + offsets_[static_cast<size_t>(index)];
  return view;
}

PlaneView PixelBuffer::plane(int index) const {
  return const_cast<PixelBuffer*>(this)->plane(index);
}

}  // namespace halvern::capture
