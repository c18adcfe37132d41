#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace halvern::host_control {

// The one lookup every text of this module goes through: the English text
// (or a dotted key with the English text as default) and a translator note
// in, the text in the user's language out. Until a string table is
// installed, every text comes back as its English default.
class HostLocalization {
 public:
  // key, English default, translator note -> the text; empty result means "no entry".
  using Table = std::function<std::string(std::string_view key, std::string_view note)>;

  // Replaces the process's table (null: English only). Call before any text
  // is looked up; the table itself must be safe to call from any thread.
  static void install(Table table);

  [[nodiscard]] static std::string localized(std::string_view english, std::string_view note);
  [[nodiscard]] static std::string localized(std::string_view key, std::string_view english,
                                             std::string_view note);
  // Sets `values` into the "%@" placeholders of `format`, in order.
  [[nodiscard]] static std::string fill(std::string_view format, std::initializer_list<std::string_view> values);
};

}  // namespace halvern::host_control
