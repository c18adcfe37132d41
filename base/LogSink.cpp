/*
 * Delivers log records to standard error, the systemd journal or a list in memory, and holds the
 * process-wide default sink. That default is chosen on first use, by looking for the journal's
 * socket, and is then shared until it is replaced.
 */
#include "base/LogSink.hpp"

#include <systemd/sd-journal.h>
#include <sys/stat.h>

#include <cstdio>

namespace halvern::base {

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "info";
}

void StderrLogSink::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  // A string_view carries its length and need not end in a zero byte, hence "%.*s" with an int
  // length.
  std::fprintf(stderr, "%.*s [%s] %.*s: %s\n", static_cast<int>(kLogSubsystem.size()), kLogSubsystem.data(),
               record.category.c_str(), static_cast<int>(logLevelName(record.level).size()),
               logLevelName(record.level).data(), record.message.c_str());
}

namespace {

// Syslog priorities, where a lower number is more severe: error is 3, fault is 2.
int journalPriority(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return 7;
    case LogLevel::info: return 6;
    case LogLevel::notice: return 5;
    case LogLevel::error: return 3;
    case LogLevel::fault: return 2;
  }
  return 6;
}

}  // namespace

bool JournalLogSink::available() {
  struct stat st{};
  return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

// Takes no lock, as sd_journal_send may be called from several threads at once. The closing
// nullptr ends its argument list.
void JournalLogSink::write(const LogRecord& record) {
  sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", journalPriority(record.level),
                  "SUBSYSTEM=%.*s", static_cast<int>(kLogSubsystem.size()), kLogSubsystem.data(), "CATEGORY=%s",
                  record.category.c_str(), nullptr);
}

void CapturingLogSink::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

// Returns a copy made under the lock, so the caller can walk it while other threads write.
std::vector<LogRecord> CapturingLogSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (category.empty() || r.category == category) out.push_back(r.message);
  }
  return out;
}

void CapturingLogSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

namespace {

std::mutex gDefaultMutex;
std::shared_ptr<LogSink> gDefaultSink;

std::shared_ptr<LogSink> systemSink() {
  if (JournalLogSink::available()) return std::make_shared<JournalLogSink>();
  return std::make_shared<StderrLogSink>();
}

}  // namespace

// Callers share ownership, so a sink obtained here outlives its replacement as default, and its
// holders go on writing to it.
std::shared_ptr<LogSink> defaultLogSink() {
  std::lock_guard lock(gDefaultMutex);
  if (!gDefaultSink) gDefaultSink = systemSink();
  return gDefaultSink;
}

// Null looks for the journal socket afresh, so the outcome can differ from the first choice.
void setDefaultLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(gDefaultMutex);
  gDefaultSink = sink ? std::move(sink) : systemSink();
}

}  // namespace halvern::base
