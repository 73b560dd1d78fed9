#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/date.h"
#include "engine/sync/sync_types.h"
#include "engine/sync/track_layout.h"
#include "engine/timecode/timecode.h"

// Turns one timed shooting day into its timeline: every clip placed once, on a camera slot or
// recorder lane, or lined up in the end section after the synced material; tracks numbered and
// named; colours, duration and the warning about unverified clips. Pure: reads no files and
// keeps nothing between calls. All times are seconds.
namespace ardentwick::SyncPlanner {

// One clip's placement before the tracks exist.
struct Draft {
  SyncClip clip;
  double start = 0;                  // on the timeline
  std::optional<SyncMethod> method;  // absent in the end section
  std::optional<EndReason> reason;   // absent for placed clips
  TrackKey track;                    // the track of the clip itself
  std::vector<TrackKey> audio;       // one per programme channel, in channel order
  std::vector<int> channels;         // as long as `audio`

  friend bool operator==(const Draft&, const Draft&) = default;
};

// A placed clip of one group: its start on the timeline and how it was found.
struct PlacedEntry {
  SyncClip clip;
  double start = 0;
  SyncMethod method = SyncMethod::timecode;
};

// An unplaced clip of one group and why.
struct EndEntry {
  SyncClip clip;
  EndReason reason = EndReason::noTimecodeOrAudio;
};

// The files a sound recorder recorded together, sorted by clip id.
struct Take {
  struct File {
    SyncClip clip;
    double start = 0;
    std::optional<SyncMethod> method;
    std::optional<EndReason> reason;
  };

  std::vector<File> files;

  double start() const;     // the smallest file start
  Date recordedAt() const;  // the earliest file date
  int lanesNeeded() const;  // the files' programme channels, at least 1
};

// The day's timeline. `timings` holds the starts the session found (seconds on the day's
// clock), `reasons` the clips it could not place; a reason wins over a timing, and a clip in
// neither map goes to the end section as noTimecodeOrAudio.
SyncTimeline plan(std::string day, FrameRate rate, const std::vector<SyncClip>& clips,
                  const std::map<std::string, Timing>& timings,
                  const std::map<std::string, EndReason>& reasons);

// Moves the starts before the largest gap in the day's material to the next day (86400 s later),
// unless no gap is larger than the one across midnight. A clip covers its start up to its end
// (`durations`, seconds; an id without one covers its start alone), and gaps lie between what the
// clips cover, on the day's clock: the day is never cut inside a clip, so a recording that spans
// the largest gap between starts keeps the clock, and when what the clips cover leaves no gap
// nothing moves.
std::map<std::string, double> unwrapped(const std::map<std::string, double>& starts,
                                        const std::map<std::string, double>& durations = {});

// The drafts of one camera: placed clips on the lowest free slot, end clips one after another
// on slot 1 from the end-section start.
std::vector<Draft> layoutCamera(const std::string& letter, const std::vector<PlacedEntry>& placed,
                                const std::vector<EndEntry>& end, double endStart, Layout& into);

// The drafts of one recorder (f8n or dji): placed takes on the lowest lanes free at their start,
// end takes one after another on lanes 1 to n from the end-section start.
std::vector<Draft> layoutExternal(const SyncGroup& group, const std::vector<PlacedEntry>& placed,
                                  const std::vector<EndEntry>& end, double endStart, Layout& into);

// Groups recorder files by take key (a file without one is a take of its own); the files of
// each take sorted by clip id, the takes in no particular order.
std::vector<Take> takes(const std::vector<Take::File>& files);

}  // namespace ardentwick::SyncPlanner
