/*
 * Turns the bytes of a gettext .mo file into an in-memory map from message id to text. load reads
 * the file and hands its bytes to parse, which checks the header and then walks two parallel
 * tables, one for ids and one for translations. Strings are copied into the map, so the input
 * buffer can go away once parse returns.
 */
#include "HostControl/MoCatalog.hpp"

#include <fstream>
#include <iterator>
#include <vector>

namespace halvern::host_control {

namespace {
// Both constants are the same number with its bytes reversed. The magic is assembled low byte
// first, so whichever one matches tells the byte order of all later words.
constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;
// Catalogs beyond this are not ours.
constexpr size_t kMaxBytes = 16 << 20;
}  // namespace

std::expected<MoCatalog, MoCatalog::Error> MoCatalog::parse(base::ByteView bytes) {
  if (bytes.size() < 20) return std::unexpected(Error::tooShort);
  const uint32_t magic = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                         uint32_t(bytes[3]) << 24;
  if (magic != kMagic && magic != kMagicSwapped) return std::unexpected(Error::badMagic);
  const bool little = magic == kMagic;
  // Comparing the remaining size instead of computing at + 4 keeps the check from wrapping for a
  // huge offset.
  auto word = [&](size_t at) -> std::optional<uint32_t> {
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    const uint8_t* p = bytes.data() + at;
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
  };
  // Only major revision 0 is defined; minor revisions add nothing we read.
  if ((*word(4) >> 16) != 0) return std::unexpected(Error::badRevision);
  // These unchecked reads end at byte 20, which the size test at the top has already guaranteed.
  const uint32_t count = *word(8);
  const uint64_t originals = *word(12);
  const uint64_t translations = *word(16);
  // Each table holds 8 bytes per entry, a length and an offset. The sums are done in 64 bits,
  // since a count of 0xFFFFFFFF times 8 would wrap in 32.
  if (uint64_t(count) * 8 > bytes.size() || originals + uint64_t(count) * 8 > bytes.size() ||
      translations + uint64_t(count) * 8 > bytes.size()) {
    return std::unexpected(Error::outOfBounds);
  }
  auto string = [&](uint64_t table, uint32_t i) -> std::optional<std::string_view> {
    const auto length = word(size_t(table + uint64_t(i) * 8));
    const auto offset = word(size_t(table + uint64_t(i) * 8 + 4));
    if (!length || !offset || uint64_t(*offset) + *length > bytes.size()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + *offset, *length);
  };
  MoCatalog catalog;
  for (uint32_t i = 0; i < count; ++i) {
    const auto id = string(originals, i);
    const auto text = string(translations, i);
    if (!id || !text) return std::unexpected(Error::outOfBounds);
    const std::string_view singular = id->substr(0, id->find('\0'));
    if (singular.empty()) continue;
    // A later duplicate id replaces the earlier one.
    catalog.entries_.insert_or_assign(std::string(singular), std::string(text->substr(0, text->find('\0'))));
  }
  return catalog;
}

std::expected<MoCatalog, MoCatalog::Error> MoCatalog::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error::tooShort);
  std::vector<uint8_t> bytes;
  char buf[4096];
  // The last read usually comes up short and fails, so gcount keeps its bytes from being lost.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buf, buf + in.gcount());
    if (bytes.size() > kMaxBytes) return std::unexpected(Error::outOfBounds);
  }
  return parse(base::ByteView(bytes.data(), bytes.size()));
}

std::optional<std::string_view> MoCatalog::find(std::string_view id) const {
  const auto it = entries_.find(std::string(id));
  // An empty translation counts as untranslated. The returned view points into the map's string
  // and must not outlive the catalog.
  if (it == entries_.end() || it->second.empty()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace halvern::host_control
