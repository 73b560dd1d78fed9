#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/sync/sync_readers.h"
#include "engine/sync/sync_types.h"

// The reference audio of a day and the placing of a clip's sound inside it: one envelope per
// recorded take, a clip's envelope, the search inside a time window, the test for a clip whose
// timecode fits no other source, and the recorder's mix files.
namespace ardentwick {

// One take of reference audio.
struct Segment {
  double start = 0;              // seconds since midnight: the timecode start of its file
  std::vector<float> envelope;   // one value per millisecond
  std::set<std::string> owners;  // the ids of every file of the take

  friend bool operator==(const Segment&, const Segment&) = default;
};

// What one run reads through: the readers, the check of files that give nothing, the stop.
struct SyncReads {
  SyncReaders& readers;
  SourceCheck& sources;
  std::stop_token stop;
};

namespace ReferenceAudio {

inline constexpr double kSampleRate = 8000;
inline constexpr double kSecondsPerDay = 86400;
// The quietest channel a reference file may contribute (root-mean-square).
inline constexpr float kLevelFloor = 1e-4f;
// The longest sound of one file the sync loads, in seconds: as much as one load may hold at the
// sync's rate, fourteen hours (a recorder's whole day in one file).
inline constexpr double kLongestSound =
    double(AudioLoader::kLargestSignal / sizeof(std::int16_t)) / kSampleRate;
// The room a load of the sync is given: kLongestSound of signal as a signal holds it, in 16-bit
// blocks with their scales, so that a file of exactly that length loads.
std::size_t loadRoom();

using Progress = std::function<void(const SyncProgress&)>;

// x moved by whole days to lie nearest y (halves away from zero).
double movedToDayNearest(double x, double y);
// x wrapped into [0, 86400).
double wrappedIntoDay(double x);

// The clip's take key, else its id.
std::string takeKey(const SyncClip& clip);

// A recorder's mix: the file name without its extension ends in "_tr" and "lr" or "mix", any
// letter case.
bool isMix(const SyncClip& clip);

// The clip's sound at 8 kHz reduced to an envelope, without its LTC channel. With `mix`, every
// channel above the level floor is summed over the first one's length; without, the first
// channel that gives an envelope. Nothing when the sound cannot be loaded or gives none; then
// the file is confirmed readable, and one that does not read, or whose sound the drive failed
// to read, is noted as unreadable (a drive that is gone throws SourceReadError). A stop is
// Cancelled.
std::optional<std::vector<float>> envelope(const SyncClip& clip, bool mix, const SyncReads& reads);

// A reference file that reads but whose sound did not load, and the loader's reason.
struct NotLoaded {
  std::string id;
  std::filesystem::path url;
  std::string reason;

  friend bool operator==(const NotLoaded&, const NotLoaded&) = default;
};

struct References {
  std::vector<Segment> segments;
  // The files of the takes that gave no segment because their sound did not load, in take-key
  // order and, within a take, in the order they were tried.
  std::vector<NotLoaded> notLoaded;
};

// The segments of the reference clips, one per take that yields an envelope, in take-key
// order; a file that does not read is noted and the take's next file is tried. Reports
// ("Loading reference audio", k, takes). Throws Cancelled (checked before each take) and
// SourceReadError.
References loadSegments(const std::vector<SyncClip>& clips, const Progress& progress,
                        const SyncReads& reads);

struct Located {
  double position = 0;  // the clip's start, in the segments' seconds
  double confidence = 0;

  friend bool operator==(const Located&, const Located&) = default;
};

struct Window {
  double lower = 0;
  double upper = 0;
};

// Where the clip's envelope lies in the segments, searching only the parts of them inside the
// window (each segment moved by whole days to the window); nothing when no part of at least
// 100 ms lies inside or nothing matches.
std::optional<Located> locate(std::span<const float> clip,
                              const std::vector<const Segment*>& segments,
                              const std::optional<Window>& window);

// True when a clip starting at `start` (seconds of timecode) for `duration` seconds overlaps
// none of the timecoded clips in `others` and lies more than 30 minutes before all of them or
// after all of them.
bool isOffByOverlap(double start, double duration, const std::vector<SyncClip>& others);

}  // namespace ReferenceAudio
}  // namespace ardentwick
