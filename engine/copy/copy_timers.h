#pragma once

#include <cstdint>

namespace ardentwick {

// Where a run's time goes, for the copy benchmark. The timers are compiled in only where
// ARDENTWICK_COPY_TIMERS is defined (the bench build); elsewhere they cost nothing and every
// figure stays 0. Figures add up over every run of the process.
struct CopyTimes {
  std::int64_t sourceReads = 0;  // card reads the thread waited for alone
  std::int64_t writes = 0;       // batches of copy writes (with the card read and the previous
                                 // file's fsyncs they carry)
  std::int64_t fileSyncs = 0;    // batches of file fsyncs alone (a card's last file, a re-copy)
  std::int64_t folderSyncs = 0;  // folder fsyncs before the result
  std::int64_t readBack = 0;     // batches of read-back reads
  std::int64_t hashing = 0;      // XXH64, mostly while the drives work
};

namespace copytimers {

enum class Kind { sourceReads, writes, fileSyncs, folderSyncs, readBack, hashing };

// Whether this build has the timers.
bool compiled() noexcept;
// Nanoseconds spent so far, per kind.
CopyTimes totals() noexcept;
void add(Kind kind, std::int64_t nanoseconds) noexcept;

}  // namespace copytimers
}  // namespace ardentwick
