// The callers' side of a reader helper's job on a file: a helper that did not answer reaches the
// caller as one failure in the application's words, with the helper's raw text in the log, and a
// file that ended a helper at its limit is not read again by a call that may spend no more.
#include "engine/platform/reader_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path testReader() { return testing::buildRoot() / "helpers" / "ardentwick-test-reader"; }

class ReaderFileCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ReaderFile::forgetLimitedFiles();
    m_previousSink = setLogSink(m_log);
    m_previousPool = ReaderFile::usePool(&m_pool);
    m_file = m_tree.writeFile("A001.MOV", std::string(4096, 'x'));
  }
  void TearDown() override {
    ReaderFile::usePool(m_previousPool);
    setLogSink(m_previousSink);
    ReaderFile::forgetLimitedFiles();
  }

  std::string logText() const {
    std::string text;
    for (const LogRecord& record : m_log->records()) text += record.message + "\n";
    return text;
  }

  ReaderFile::Answer callOn(const fs::path& file, std::string_view job, double cpuSeconds = 3) {
    const ReaderFile::OpenedFile opened = ReaderFile::OpenedFile::open(file, systemFileCalls());
    EXPECT_TRUE(opened.regular());
    return ReaderFile::call(file, opened,
                            {job,
                             {},
                             {.cpuSeconds = cpuSeconds, .memoryBytes = std::uint64_t{384} << 20},
                             "the test's read"},
                            Logger("test"));
  }

  testing::TempTree m_tree;
  fs::path m_file;
  Helper::Pool m_pool{testReader()};
  std::shared_ptr<MemoryLogSink> m_log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> m_previousSink;
  Helper::Pool* m_previousPool = nullptr;
};

// Each way a helper can leave a file unread is told in the application's words, never in the
// helper's or the decoder's; their text is in the log beside the words.
TEST_F(ReaderFileCall, FailuresReachTheCallerInTheApplicationsWords_WithTheRawTextInTheLog) {
  struct Case {
    const char* name;
    const char* job;
    bool noReader;  // the pool's reader does not exist
    ReaderFile::Why why;
    const char* words;
    const char* raw;  // in the log
  };
  const Case cases[] = {
      {"a helper ended at its CPU limit", "spin", false, ReaderFile::Why::tooCostly,
       "the file needs more time or memory than one file may take", "CPU limit of 0.3 s reached"},
      {"a decoder's own error", "fail", false, ReaderFile::Why::damaged, "the file is damaged",
       "Invalid data found when processing input"},
      {"a helper that crashed", "crash", false, ReaderFile::Why::damaged, "the file is damaged",
       "crashed"},
      {"no reader", "spin", true, ReaderFile::Why::noReader, "the reader is missing or broken",
       "unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Helper::Pool missing(m_tree.at("no-such-reader"));
    if (c.noReader) ReaderFile::usePool(&missing);
    const fs::path file = m_tree.writeFile(std::string(c.job) + ".MOV", "movie");
    const ReaderFile::Answer answer = callOn(file, c.job, 0.3);
    ReaderFile::usePool(&m_pool);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.failure->why, c.why);
    EXPECT_EQ(ReaderFile::words(answer.failure->why), c.words);
    EXPECT_NE(answer.failure->detail.find(c.raw), std::string::npos) << answer.failure->detail;
    const std::string log = logText();
    EXPECT_NE(log.find(file.string()), std::string::npos) << log;
    EXPECT_NE(log.find(c.words), std::string::npos) << log;
    EXPECT_NE(log.find(c.raw), std::string::npos) << log;
  }
}

// A file that ended a helper at its CPU limit is not read again by a call that may spend no more:
// it fails at once, with the same failure, and no helper is started or given it. A call that may
// spend more reads it again, and so does any call once the file has changed.
TEST_F(ReaderFileCall, AFileThatEndedAHelperAtItsLimit_IsNotReadAgainWithinTheSameLimit) {
  const ReaderFile::Answer first = callOn(m_file, "spin", 0.3);
  ASSERT_FALSE(first.ok());
  ASSERT_EQ(first.failure->why, ReaderFile::Why::tooCostly);
  const size_t started = m_pool.started();

  for (double cpu : {0.3, 0.2}) {
    SCOPED_TRACE(cpu);
    const auto start = Clock::now();
    const ReaderFile::Answer again = callOn(m_file, "spin", cpu);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(again.failure, first.failure);
    EXPECT_EQ(m_pool.started(), started);
  }
  EXPECT_NE(logText().find("was not tried"), std::string::npos) << logText();

  // More CPU: read again (and ended again, at the larger limit).
  const ReaderFile::Answer larger = callOn(m_file, "spin", 0.5);
  ASSERT_FALSE(larger.ok());
  EXPECT_NE(larger.failure->detail.find("CPU limit of 0.5 s"), std::string::npos);
  EXPECT_EQ(m_pool.started(), started + 1);

  // The file written again is another file.
  std::ofstream(m_file, std::ios::app) << "more";
  const ReaderFile::Answer changed = callOn(m_file, "spin", 0.3);
  EXPECT_EQ(m_pool.started(), started + 2);
  ASSERT_FALSE(changed.ok());

  // A file another call failed on for another reason is read again.
  const fs::path damaged = m_tree.writeFile("B001.MOV", "movie");
  ASSERT_FALSE(callOn(damaged, "fail").ok());
  const ReaderFile::Answer crashed = callOn(damaged, "crash");
  ASSERT_FALSE(crashed.ok());
  EXPECT_EQ(crashed.failure->detail.rfind("crashed", 0), 0u) << crashed.failure->detail;
}

// Every outcome but a reply maps to one of the three reasons; a helper the system killed for its
// CPU or memory (SIGXCPU, SIGKILL: the parent's own kills are reported as limits) cost too much,
// any other signal is its decoder's fault. The raw outcome and reason are kept for the log.
TEST(ReaderFileFailure, EachOutcomeHasItsReason) {
  using Helper::Outcome;
  using Why = ReaderFile::Why;
  struct Case {
    Outcome outcome;
    const char* reason;
    Why why;
  };
  const Case cases[] = {
      {Outcome::cpuLimit, "CPU limit of 3 s reached", Why::tooCostly},
      {Outcome::memoryLimit, "memory limit of 384 MiB reached", Why::tooCostly},
      {Outcome::crashed, "killed by signal 9 (Killed)", Why::tooCostly},
      {Outcome::crashed, "killed by signal 24 (CPU time limit exceeded)", Why::tooCostly},
      {Outcome::crashed, "killed by signal 11 (Segmentation fault)", Why::damaged},
      {Outcome::crashed, "killed by signal 90 (Real-time signal 56)", Why::damaged},
      {Outcome::jobFailed, "Invalid data found when processing input", Why::damaged},
      {Outcome::unavailable, "no reader", Why::noReader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Helper::Result result;
    result.outcome = c.outcome;
    result.reason = c.reason;
    const ReaderFile::Failure failure = ReaderFile::failureOf(result);
    EXPECT_EQ(failure.why, c.why);
    EXPECT_EQ(failure.detail,
              std::string(Helper::describe(c.outcome)) + ": " + std::string(c.reason));
  }
}

// Limits follow what the file holds: the base and an allowance a MiB, never past the reader's
// limits for any file; memory stays the reader's.
TEST(ReaderFileLimits, FollowTheFilesSize_UpToTheReadersLimits) {
  const ReaderFile::SizedLimits rule{
      .baseSeconds = 1.5,
      .secondsPerMiB = 0.25,
      .most = {.cpuSeconds = 3.0, .memoryBytes = std::uint64_t{384} << 20}};
  struct Case {
    std::uint64_t bytes;
    double cpu;
  };
  for (const Case& c :
       {Case{0, 1.5}, Case{std::uint64_t{1} << 20, 1.75}, Case{std::uint64_t{4} << 20, 2.5},
        Case{std::uint64_t{6} << 20, 3.0}, Case{std::uint64_t{40} << 30, 3.0}}) {
    SCOPED_TRACE(c.bytes);
    const Helper::Limits limits = ReaderFile::sized(rule, c.bytes);
    EXPECT_DOUBLE_EQ(limits.cpuSeconds, c.cpu);
    EXPECT_EQ(limits.memoryBytes, std::uint64_t{384} << 20);
  }
}

// The seam's negated errno is what a failed open reports, whatever errno holds after it.
TEST(ReaderFileOpen, AFailedOpenReportsTheSeamsError) {
  testing::TempTree tree;
  errno = 0;
  const ReaderFile::OpenedFile missing =
      ReaderFile::OpenedFile::open(tree.at("missing.MOV"), systemFileCalls());
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_FALSE(missing.regular());
  const ReaderFile::OpenedFile folder =
      ReaderFile::OpenedFile::open(tree.makeFolder("CLIP.MOV"), systemFileCalls());
  EXPECT_EQ(folder.error(), 0);
  EXPECT_FALSE(folder.regular());
}

}  // namespace
}  // namespace ardentwick
