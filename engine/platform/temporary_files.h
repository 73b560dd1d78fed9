#pragma once

#include <sys/stat.h>

#include <chrono>
#include <optional>

// When a hidden temporary file that a write left on a drive (a record save, a report) may be
// taken for abandoned and removed: the one rule for every such file.
namespace ardentwick::TemporaryFiles {

// What a temporary file's name tells of its writer, as this system sees it.
enum class Writer {
  mayRun,   // a process that may be its writer runs here (this process's write in progress too)
  gone,     // no process here is its writer: it was killed, or it runs where this system does
            // not see it (another process id namespace, another machine sharing the drive)
  unnamed,  // the name does not say who writes it (an earlier form of the name)
};

// How long a write may leave its temporary file unwritten at most: longer than any save or
// report takes, even on a slow drive.
inline constexpr std::chrono::hours kLongestWrite{1};
// How far a drive may put a file's date off this system's clock: a FAT drive keeps local time,
// which is at most 14 hours off, with room to spare.
inline constexpr std::chrono::hours kClockSkew{24};

// Nanoseconds since the epoch, on the real-time clock.
using Time = std::chrono::nanoseconds;

// Whether a temporary file last written at `modified` (its date as the drive tells it) may be
// removed, judged at `now` on a system that started at `boot` (none when unknown):
// - a writer that may run keeps it;
// - a writer gone from here only when the file has not been written for kLongestWrite, on a
//   date the drive may put kClockSkew late: its writer may run elsewhere, still writing;
// - an unnamed writer only when the file was written before this system started, more than
//   kClockSkew before by the drive's date: no process running now can be writing it.
bool mayRemove(Writer writer, Time modified, Time now, std::optional<Time> boot);

// The same for a file as lstat describes it, at this moment on this system.
bool mayRemove(Writer writer, const struct stat& info);

// When this system started, on the real-time clock; none when it cannot be told.
std::optional<Time> bootTime();

}  // namespace ardentwick::TemporaryFiles
