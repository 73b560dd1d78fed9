#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ardentwick {

enum class LogLevel { error, warning, info };

struct LogRecord {
  LogLevel level;
  std::string subsystem;
  std::string category;
  std::string message;
  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// Where log lines go. The default sink writes to the systemd journal, or to standard error
// where no journal runs.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Keeps every record, for tests.
class MemoryLogSink : public LogSink {
 public:
  void write(const LogRecord& record) override;
  std::vector<LogRecord> records() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<LogRecord> m_records;  // guarded by m_mutex
};

// Replaces the process's sink (nullptr restores the default) and returns the previous one.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// A logger for one area ("reports", "sync-output", …) of the application's subsystem.
class Logger {
 public:
  static constexpr std::string_view kSubsystem = "com.qova.offload";

  explicit Logger(std::string category) : m_category(std::move(category)) {}

  void error(std::string_view message) const { log(LogLevel::error, message); }
  void warning(std::string_view message) const { log(LogLevel::warning, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void log(LogLevel level, std::string_view message) const;

 private:
  std::string m_category;
};

}  // namespace ardentwick
