/*
 * Checks how log lines travel from a Logger to the one sink installed for the process, and how
 * setLogSink swaps that sink. The fixture installs a memory sink before each test and keeps the
 * one it displaced. Tests may therefore install others midway and leave them, since the teardown
 * puts back what was there before.
 */
#include "engine/platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace ardentwick {
namespace {

// Puts the process's sink back when the test ends.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { m_previous = setLogSink(m_sink); }
  void TearDown() override { setLogSink(m_previous); }

  std::shared_ptr<MemoryLogSink> m_sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> m_previous;
};

TEST_F(LogTest, MemorySinkKeepsEveryRecordInOrder) {
  Logger reports("reports");
  Logger sync("sync-output");
  reports.error("Couldn't write the MHL file");
  sync.warning("No timecode");
  reports.info("Report written");
  reports.log(LogLevel::warning, std::string("bytes \xFF kept"));

  // The loggers were given only a category, yet each record also carries the subsystem. The byte
  // 0xFF comes back unchanged, as records hold the message's raw bytes.
  const std::vector<LogRecord> expected = {
      {LogLevel::error, "com.qova.offload", "reports", "Couldn't write the MHL file"},
      {LogLevel::warning, "com.qova.offload", "sync-output", "No timecode"},
      {LogLevel::info, "com.qova.offload", "reports", "Report written"},
      {LogLevel::warning, "com.qova.offload", "reports", std::string("bytes \xFF kept")},
  };
  EXPECT_EQ(m_sink->records(), expected);
}

TEST_F(LogTest, SetLogSinkReturnsThePreviousSink) {
  auto second = std::make_shared<MemoryLogSink>();
  EXPECT_EQ(setLogSink(second), m_sink);
  Logger("copy").info("to the second sink");
  EXPECT_TRUE(m_sink->records().empty());
  ASSERT_EQ(second->records().size(), 1u);
  EXPECT_EQ(second->records()[0].message, "to the second sink");

  // Nothing restores the default sink, which is no memory sink.
  EXPECT_EQ(setLogSink(nullptr), second);
  // Installing m_sink again is how the test gets hold of the default sink, as the call returns the
  // one that nullptr had put in place.
  std::shared_ptr<LogSink> defaultSink = setLogSink(m_sink);
  ASSERT_NE(defaultSink, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<MemoryLogSink>(defaultSink), nullptr);
}

TEST_F(LogTest, DefaultSinkWritesToStandardErrorWithoutAJournal) {
  if (::access("/run/systemd/journal/socket", W_OK) == 0) {
    GTEST_SKIP() << "a journal runs here: lines go to it, not to standard error";
  }
  setLogSink(nullptr);
  ::testing::internal::CaptureStderr();
  Logger("reports").error(std::string("bad \xFF byte", 10));
  std::string output = ::testing::internal::GetCapturedStderr();
  // Unlike the memory sink, this output must be valid UTF-8, so the lone 0xFF appears as the three
  // bytes of U+FFFD.
  EXPECT_EQ(output, "ardentwick [com.qova.offload:reports] error: bad \xEF\xBF\xBD byte\n");
  EXPECT_TRUE(m_sink->records().empty());
}

}  // namespace
}  // namespace ardentwick
