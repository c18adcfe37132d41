#pragma once

// Helpers shared by the codec tests: running the independent tools (ffmpeg,
// ffprobe, opusenc, opusdec), artefact files, and Annex B streams.

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/EncodedVideoFrame.hpp"
#include "capture/PixelBuffer.hpp"
#include "test-support/ChildProcess.hpp"

namespace halvern::capture::codec_test {

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

inline CommandResult run(const std::string& command) {
  auto result = test_support::runShell(command);
  return {result.exitCode, std::move(result.output)};
}

// A fresh folder for one test's files under the build tree.
inline std::filesystem::path artefactDir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(HALVERN_BINARY_DIR) / "test-artefacts" / "codec" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Appends a frame as an Annex B elementary stream: parameter sets of key
// frames first, every 4-byte length replaced by a start code. False when a
// length overruns the frame.
inline bool appendAnnexB(const EncodedVideoFrame& frame, std::vector<uint8_t>& stream) {
  static constexpr uint8_t kStart[] = {0, 0, 0, 1};
  for (const auto& set : frame.parameterSets) {
    stream.insert(stream.end(), std::begin(kStart), std::end(kStart));
    stream.insert(stream.end(), set.begin(), set.end());
  }
  size_t offset = 0;
  const auto& units = frame.nalUnits;
  while (offset < units.size()) {
    if (units.size() - offset < 4) return false;
    const size_t length = (size_t{units[offset]} << 24) | (size_t{units[offset + 1]} << 16) |
                          (size_t{units[offset + 2]} << 8) | units[offset + 3];
    offset += 4;
    if (length > units.size() - offset) return false;
    stream.insert(stream.end(), std::begin(kStart), std::end(kStart));
    stream.insert(stream.end(), units.begin() + static_cast<ptrdiff_t>(offset),
                  units.begin() + static_cast<ptrdiff_t>(offset + length));
    offset += length;
  }
  return true;
}

// Tightly packed BGRA bytes of a BGRA buffer (for ffmpeg's rawvideo input).
inline std::vector<uint8_t> packedBgra(const PixelBuffer& buffer) {
  std::vector<uint8_t> bytes;
  const PlaneView plane = buffer.plane(0);
  bytes.reserve(static_cast<size_t>(plane.width) * 4 * static_cast<size_t>(plane.height));
  for (int y = 0; y < plane.height; ++y) {
    const uint8_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
    bytes.insert(bytes.end(), row, row + static_cast<ptrdiff_t>(plane.width) * 4);
  }
  return bytes;
}

// A BGRA buffer from tightly packed bytes.
inline PixelBuffer bgraFromPacked(const std::vector<uint8_t>& bytes, int width, int height) {
  PixelBuffer buffer = *PixelBuffer::make(PixelFormat::bgra, width, height);
  const PlaneView plane = buffer.plane(0);
  for (int y = 0; y < height && static_cast<size_t>((y + 1) * width * 4) <= bytes.size(); ++y) {
    std::copy_n(bytes.data() + static_cast<ptrdiff_t>(y) * width * 4, width * 4,
                plane.data + static_cast<ptrdiff_t>(y) * plane.stride);
  }
  return buffer;
}

}  // namespace halvern::capture::codec_test
