#include "HostControl/HostLocalization.hpp"

#include <mutex>
#include <utility>

namespace halvern::host_control {

namespace {
std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}
HostLocalization::Table& table() {
  static HostLocalization::Table t;
  return t;
}
}  // namespace

void HostLocalization::install(Table t) {
  std::lock_guard lock(tableMutex());
  table() = std::move(t);
}

std::string HostLocalization::localized(std::string_view english, std::string_view note) {
  return localized(english, english, note);
}

std::string HostLocalization::localized(std::string_view key, std::string_view english, std::string_view note) {
  Table t;
  {
    std::lock_guard lock(tableMutex());
    t = table();
  }
  if (t) {
    std::string found = t(key, note);
    if (!found.empty()) return found;
  }
  return std::string(english);
}

std::string HostLocalization::fill(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@' && next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace halvern::host_control
