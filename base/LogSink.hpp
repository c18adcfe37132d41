#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::base {

// The subsystem under which every message of both programs is logged.
inline constexpr std::string_view kLogSubsystem = "com.brellwick.halvern.host";

enum class LogLevel { debug, info, notice, error, fault };

[[nodiscard]] std::string_view logLevelName(LogLevel level);

struct LogRecord {
  LogLevel level = LogLevel::info;
  std::string category;
  std::string message;
  bool operator==(const LogRecord&) const = default;
};

// Where log records go. Implementations are safe to call from any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Writes "subsystem [category] level: message" lines to standard error.
class StderrLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;

 private:
  std::mutex mutex_;
};

// Sends records to the systemd journal with the subsystem and category as
// fields of their own.
class JournalLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;
  // True when the journal's socket is there to receive records.
  [[nodiscard]] static bool available();
};

// Keeps every record in memory, for tests.
class CapturingLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;
  [[nodiscard]] std::vector<LogRecord> records() const;
  [[nodiscard]] std::vector<std::string> messages(std::string_view category = {}) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// The sink that loggers made without one use: the journal when it is there,
// standard error otherwise. setDefaultLogSink replaces it (nullptr restores
// the system default).
[[nodiscard]] std::shared_ptr<LogSink> defaultLogSink();
void setDefaultLogSink(std::shared_ptr<LogSink> sink);

}  // namespace halvern::base
