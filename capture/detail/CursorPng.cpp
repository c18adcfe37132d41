/*
 * Builds a PNG in memory from premultiplied pixels: colours are divided by their alpha into a
 * packed RGBA buffer, which libpng reads through row pointers while writeBytes appends its output
 * to a byte vector. libpng reports errors by jumping, so encodeArgbPng owns the buffers and
 * writePng holds just the jump target. The write struct is destroyed after success and failure
 * alike.
 */
#include "capture/detail/CursorPng.hpp"

#include <png.h>

#include <csetjmp>
#include <memory>
#include <vector>

namespace halvern::capture::detail {
namespace {

struct WriteState {
  base::Bytes* out;
};

// An exception must not unwind through libpng's C frames, hence noexcept: a failed allocation here
// ends the process.
void writeBytes(png_structp png, png_bytep data, png_size_t length) noexcept {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->out->insert(state->out->end(), data, data + length);
}

// With a null flush callback libpng would use its stdio one, which takes the I/O pointer for a
// FILE.
void flushNothing(png_structp) noexcept {}

uint8_t unpremultiply(uint32_t value, uint32_t alpha) {
  if (alpha == 0) return 0;
  // Adding alpha / 2 rounds to nearest: value 64 at alpha 128 gives 16384 / 128 = 128. A value
  // above its alpha would pass 255 and is capped below.
  const uint32_t straight = (value * 255 + alpha / 2) / alpha;
  return static_cast<uint8_t>(straight > 255 ? 255 : straight);
}

// Kept apart from setjmp's frame: nothing with a destructor lives here.
bool writePng(png_structp png, png_infop info, int width, int height, std::vector<png_bytep>& rows,
              WriteState& state) {
  // An error in any libpng call below returns here with a non-zero value.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &state, writeBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<base::Bytes> encodeArgbPng(int width, int height, std::span<const uint32_t> argb) {
  // The 4096 cap keeps the RGBA copy within 64 MiB.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return std::nullopt;
  if (argb.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return std::nullopt;

  std::vector<uint8_t> rgba(argb.size() * 4);
  for (size_t i = 0; i < argb.size(); ++i) {
    const uint32_t pixel = argb[i];
    const uint32_t alpha = pixel >> 24;
    rgba[i * 4 + 0] = unpremultiply((pixel >> 16) & 0xff, alpha);
    rgba[i * 4 + 1] = unpremultiply((pixel >> 8) & 0xff, alpha);
    rgba[i * 4 + 2] = unpremultiply(pixel & 0xff, alpha);
    rgba[i * 4 + 3] = static_cast<uint8_t>(alpha);
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  // The row pointers point into rgba, which must not be resized until writing ends.
  for (int row = 0; row < height; ++row) rows[static_cast<size_t>(row)] = rgba.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  base::Bytes out;
  WriteState state{&out};
  const bool ok = writePng(png, info, width, height, rows, state);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace halvern::capture::detail
