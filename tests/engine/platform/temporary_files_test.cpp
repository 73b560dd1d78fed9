#include "engine/platform/temporary_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace ardentwick {
namespace {

using namespace std::chrono_literals;
using TemporaryFiles::Time;
using TemporaryFiles::Writer;

// Whether a temporary goes, by who wrote it and when, on a system that started 3 days before
// `now`: a writer not seen here may still be writing, and a drive's date may be a day off.
TEST(TemporaryFiles, MayRemove_OnlyLongLeftFilesOfWritersGoneFromHere) {
  const Time now = Time(1'800'000'000s);
  const Time boot = now - 72h;
  struct Case {
    const char* what;
    Writer writer;
    Time modified;
    std::optional<Time> boot;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a running writer, however old", Writer::mayRun, now - 1000h, boot, false},
      {"a writer gone from here, seconds ago", Writer::gone, now - 5s, boot, false},
      {"a writer gone from here, read 14 hours old", Writer::gone, now - 14h, boot, false},
      {"a writer gone from here, a day and an hour ago", Writer::gone, now - 25h, boot, false},
      {"a writer gone from here, longer ago", Writer::gone, now - 25h - 1s, boot, true},
      {"a writer gone from here, dated after now", Writer::gone, now + 10h, boot, false},
      {"no writer named, since the boot", Writer::unnamed, boot + 1min, boot, false},
      {"no writer named, hours before the boot", Writer::unnamed, boot - 3h, boot, false},
      {"no writer named, a day before the boot", Writer::unnamed, boot - 24h, boot, false},
      {"no writer named, longer before", Writer::unnamed, boot - 24h - 1s, boot, true},
      {"no writer named, the boot unknown", Writer::unnamed, boot - 1000h, std::nullopt, false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(TemporaryFiles::mayRemove(each.writer, each.modified, now, each.boot), each.removed)
        << each.what;
  }
}

// The system's own clocks: the boot lies in the past, and a file written now stays whoever
// its writer.
TEST(TemporaryFiles, MayRemove_OnThisSystemKeepsAFileWrittenNow) {
  const std::optional<Time> boot = TemporaryFiles::bootTime();
  ASSERT_TRUE(boot);
  const Time now = std::chrono::system_clock::now().time_since_epoch();
  EXPECT_LE(*boot, now);
  struct stat info {};
  info.st_mtim.tv_sec = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(now).count());
  for (Writer writer : {Writer::mayRun, Writer::gone, Writer::unnamed}) {
    EXPECT_FALSE(TemporaryFiles::mayRemove(writer, info)) << static_cast<int>(writer);
  }
  info.st_mtim.tv_sec = 0;  // 1970: before any boot by far
  EXPECT_TRUE(TemporaryFiles::mayRemove(Writer::gone, info));
  EXPECT_TRUE(TemporaryFiles::mayRemove(Writer::unnamed, info));
  EXPECT_FALSE(TemporaryFiles::mayRemove(Writer::mayRun, info));
}

}  // namespace
}  // namespace ardentwick
