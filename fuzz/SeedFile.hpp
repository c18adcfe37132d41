#pragma once

// Writing seed inputs for the fuzz targets: the seed programs under
// fuzz/<module>/seeds/ encode real messages with our own code and store
// them as fuzz/corpus/<Target>/<name>.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::fuzz_seeds {

inline void writeSeed(const std::filesystem::path& corpus, std::string_view target, std::string_view name,
                      std::span<const uint8_t> bytes) {
  const auto folder = corpus / target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", std::string(target).c_str(), std::string(name).c_str());
    std::exit(1);
  }
}

// An op stream: op bytes followed by their big-endian fields.
class Script {
 public:
  Script& u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Script& u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
  Script& u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }
  Script& raw(std::span<const uint8_t> b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // A u16 length, then the bytes.
  Script& block(std::span<const uint8_t> b) { return u16(static_cast<uint16_t>(b.size())).raw(b); }
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace halvern::fuzz_seeds
