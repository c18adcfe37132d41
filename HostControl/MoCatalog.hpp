#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/Bytes.hpp"

namespace halvern::host_control {

// A compiled gettext catalog (.mo) read into memory: message id -> text.
// Either byte order; every offset and length is checked against the input,
// so any bytes give a catalog or an error, never a read outside them. The
// header entry (empty id) is skipped; for a plural entry the singular id
// and the first form are kept.
class MoCatalog {
 public:
  enum class Error { tooShort, badMagic, badRevision, outOfBounds };

  [[nodiscard]] static std::expected<MoCatalog, Error> parse(base::ByteView bytes);
  [[nodiscard]] static std::expected<MoCatalog, Error> load(const std::string& path);

  [[nodiscard]] std::optional<std::string_view> find(std::string_view id) const;
  [[nodiscard]] size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::string> entries_;
};

}  // namespace halvern::host_control
