/*
 * Decides whether a leftover temporary file may be removed. The overload taking a stat reads the
 * clock and bootTime, then passes them to the four-argument one, which holds the rule and reads no
 * clock itself.
 */
#include "engine/platform/temporary_files.h"

#include <time.h>

namespace ardentwick::TemporaryFiles {

namespace {

Time timeOf(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

bool mayRemove(Writer writer, Time modified, Time now, std::optional<Time> boot) {
  switch (writer) {
    case Writer::mayRun:
      return false;
    case Writer::gone:
      // One hour plus 24 hours: the file's date must be more than 25 hours old.
      return modified < now - kLongestWrite - kClockSkew;
    case Writer::unnamed:
      return boot && modified < *boot - kClockSkew;
  }
  return false;
}

bool mayRemove(Writer writer, const struct stat& info) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  return mayRemove(writer, timeOf(info.st_mtim), timeOf(now), bootTime());
}

std::optional<Time> bootTime() {
  timespec now{};
  timespec sinceBoot{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) {
    return std::nullopt;
  }
  // CLOCK_BOOTTIME also counts time spent suspended, so sleep doesn't shift the computed start.
  return timeOf(now) - timeOf(sinceBoot);
}

}  // namespace ardentwick::TemporaryFiles
