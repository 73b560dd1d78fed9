/*
 * Routes each log record to one process-wide sink that can be swapped at run time. A logger builds
 * the record and hands it to whichever sink is current; the default one tries the systemd journal
 * first and falls back to standard error. One mutex guards the choice of sink but not the writing,
 * so a sink must cope with concurrent writes.
 */
#include "engine/platform/log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>

#include "engine/platform/unicode.h"

namespace ardentwick {

namespace {
const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "error";
    case LogLevel::warning:
      return "warning";
    case LogLevel::info:
      return "info";
  }
  return "error";
}

int priority(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return LOG_ERR;
    case LogLevel::warning:
      return LOG_WARNING;
    case LogLevel::info:
      return LOG_INFO;
  }
  return LOG_ERR;
}

class SystemLogSink : public LogSink {
 public:
  SystemLogSink() : m_journal(::access("/run/systemd/journal/socket", W_OK) == 0) {}

  void write(const LogRecord& record) override {
    std::string message = unicode::toValidUtf8(record.message);
    // A nonzero result means the journal did not take the entry, so the same record goes to
    // standard error below.
    if (m_journal &&
        sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", priority(record.level),
                        "SYSLOG_IDENTIFIER=ardentwick", "SUBSYSTEM=%s", record.subsystem.c_str(),
                        "CATEGORY=%s", record.category.c_str(), nullptr) == 0) {
      return;
    }
    std::fprintf(stderr, "ardentwick [%s:%s] %s: %s\n", record.subsystem.c_str(),
                 record.category.c_str(), levelName(record.level), message.c_str());
  }

 private:
  bool m_journal;
};

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Built on first use, so logging works even during static initialization; callers hold sinkMutex()
// while they touch the reference.
std::shared_ptr<LogSink>& currentSink() {
  static std::shared_ptr<LogSink> sink = std::make_shared<SystemLogSink>();
  return sink;
}
}  // namespace

void MemoryLogSink::write(const LogRecord& record) {
  std::lock_guard lock(m_mutex);
  m_records.push_back(record);
}

std::vector<LogRecord> MemoryLogSink::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sinkMutex());
  std::shared_ptr<LogSink> previous = currentSink();
  currentSink() = sink ? std::move(sink) : std::make_shared<SystemLogSink>();
  return previous;
}

void Logger::log(LogLevel level, std::string_view message) const {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(sinkMutex());
    // The copied pointer keeps the sink alive if setLogSink replaces it before the write below,
    // which runs unlocked.
    sink = currentSink();
  }
  sink->write(LogRecord{level, std::string(kSubsystem), m_category, std::string(message)});
}

}  // namespace ardentwick
