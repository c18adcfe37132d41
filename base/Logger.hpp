#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/LogSink.hpp"

namespace halvern::base {

// A log argument that must not be written in the clear (an account name, a
// device label, an address). It always prints as "<private>".
template <typename T>
struct Private {
  const T& value;
};

template <typename T>
[[nodiscard]] Private<T> privately(const T& value) {
  return Private<T>{value};
}

// A logger for one component: the subsystem is fixed, the category names the
// component ("agent", "engine", "control", ...). Messages are short
// lower-case sentences; a failure's detail follows after ": ".
class Logger {
 public:
  explicit Logger(std::string category, std::shared_ptr<LogSink> sink = nullptr)
      : category_(std::move(category)), sink_(sink ? std::move(sink) : defaultLogSink()) {}

  [[nodiscard]] const std::string& category() const { return category_; }

  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::debug, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::info, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void notice(fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::notice, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::error, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void fault(fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::fault, fmt::format(format, std::forward<Args>(args)...));
  }

  void log(LogLevel level, std::string message) const {
    sink_->write(LogRecord{level, category_, std::move(message)});
  }

 private:
  std::string category_;
  std::shared_ptr<LogSink> sink_;
};

}  // namespace halvern::base

template <typename T>
struct fmt::formatter<halvern::base::Private<T>> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const halvern::base::Private<T>&, Context& ctx) const {
    return fmt::formatter<std::string_view>::format("<private>", ctx);
  }
};
