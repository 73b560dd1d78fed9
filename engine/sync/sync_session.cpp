#include "engine/sync/sync_session.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "engine/platform/error.h"
#include "engine/platform/unicode.h"
#include "engine/sync/reference_audio.h"
#include "engine/sync/sync_inventory.h"
#include "engine/sync/sync_planner.h"
#include "engine/timecode/sound_decoder.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReadingTimecode = "Reading timecode";
constexpr const char* kMatchingAudio = "Matching audio";
constexpr const char* kBuildingTimeline = "Building timeline";
constexpr const char* kMixedRatesWarning =
    "This day mixes 23.976/29.97/59.94 and whole-number timecode rates \u2014 check sync.";
// Margins around a clip's timecode span: where reference audio counts as nearby, and where it
// is searched.
constexpr double kMixedMargin = 90;
constexpr double kSearchMargin = 10;

void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw Cancelled();
}

// The segments a clip may be matched against: every one it is not part of, in order.
std::vector<const Segment*> candidatesFor(const SyncClip& clip,
                                          const std::vector<Segment>& segments) {
  std::vector<const Segment*> candidates;
  for (const Segment& segment : segments) {
    if (segment.owners.count(clip.id) == 0) candidates.push_back(&segment);
  }
  return candidates;
}

// The clip's start matched against the whole of every candidate, on the day's clock; nothing
// below the accepted confidence.
std::optional<double> matchWhole(std::span<const float> envelope,
                                 const std::vector<const Segment*>& candidates) {
  std::optional<ReferenceAudio::Located> located =
      ReferenceAudio::locate(envelope, candidates, std::nullopt);
  if (!located || located->confidence < SyncSession::kAcceptedConfidence) return std::nullopt;
  return ReferenceAudio::wrappedIntoDay(located->position);
}

// Why a reference file's sound did not load, as the day's report tells it. A file longer than
// the sync loads is refused in the loader's words ("more sound than one load may hold"); the
// report names the limit instead.
std::string reasonInWords(const ReferenceAudio::NotLoaded& file,
                          const std::vector<SyncClip>& clips) {
  if (file.reason != SoundDecoder::kTooMuchSound) return file.reason;
  auto clip = std::find_if(clips.begin(), clips.end(),
                           [&file](const SyncClip& each) { return each.id == file.id; });
  if (clip == clips.end() || !(clip->duration > ReferenceAudio::kLongestSound)) return file.reason;
  return fmt::format("longer than {:g} hours", ReferenceAudio::kLongestSound / 3600);
}

// The readers over the system's file calls; they keep no state.
SyncReaders& mediaReaders() {
  static MediaReaders readers;
  return readers;
}

// 1. Every clip's timecode (from the file) and its facts; a clip that does not read keeps no
// timecode: it goes to the end.
void readTimecodes(std::vector<SyncClip>& clips, SyncReaders& readers, SourceCheck& sources,
                   const SyncSession::Progress& progress, const std::stop_token& stop) {
  const int count = static_cast<int>(clips.size());
  for (int i = 0; i < count; ++i) {
    SyncClip& clip = clips[i];
    checkStop(stop);
    progress({kReadingTimecode, i, count});
    const TimecodeReadResult read = readers.readTimecode(clip.url, stop);
    const MediaFacts facts = readers.probe(clip.url);
    clip.audioChannelCount = facts.audioChannelCount;
    clip.duration = facts.duration;
    switch (read.kind()) {
      case TimecodeReadResult::Kind::found:
        clip.timecode = read.clip();
        if (clip.duration <= 0) clip.duration = clip.timecode->duration;
        break;
      case TimecodeReadResult::Kind::none:
        break;
      case TimecodeReadResult::Kind::unreadableFormat:
        clip.timecodeUnreadable = true;
        break;
    }
    if ((!clip.timecode || clip.audioChannelCount <= 0) && !sources.confirm(clip.url)) {
      // The timecode of a clip that does not read counts for nothing: it goes to the end.
      clip.timecode.reset();
    }
  }
}

// 2 to 4. LTC for the clips still without timecode, outside the first reference group.
void readLtc(std::vector<SyncClip>& clips, SyncReaders& readers, SourceCheck& sources,
             const std::stop_token& stop) {
  const std::optional<SyncGroup> firstReference = SyncSession::reference(clips);
  for (SyncClip& clip : clips) {
    if (clip.timecode || clip.audioChannelCount < 1) continue;
    if (firstReference && clip.group == *firstReference) continue;
    if (sources.unreadable(clip.url)) continue;
    checkStop(stop);
    std::optional<LTCDecoder::Found> found = readers.ltcChannel(clip.url, stop);
    if (!found) {
      sources.confirm(clip.url);
      continue;
    }
    clip.timecode = found->timecode;
    clip.ltcChannel = found->channel;
    if (clip.duration <= 0) clip.duration = found->timecode.duration;
  }
}

// 6. Every clip placed, or sent to the end section with its reason: what the timeline is planned
// from, and the warnings of the day.
class Placements {
 public:
  Placements(std::string_view day, FrameRate rate, const std::vector<SyncClip>& clips,
             const std::vector<Segment>& segments, std::optional<SyncGroup> reference,
             SourceCheck& sources, const SyncReads& reads)
      : m_day(day),
        m_frame(1.0 / FrameRates::framesPerSecond(rate)),
        m_segments(segments),
        m_reference(std::move(reference)),
        m_sources(sources),
        m_reads(reads),
        m_mixed(SyncSession::mixesRateFamilies(clips)) {
    for (const SyncClip& clip : clips) {
      if (!clip.timecode) continue;
      m_timecoded.push_back(&clip);
      m_timecodedGroups.insert(clip.group);
    }
    if (m_mixed) m_warnings.emplace_back(kMixedRatesWarning);
  }

  void place(const SyncClip& clip);

  const std::map<std::string, Timing>& timings() const { return m_timings; }
  const std::map<std::string, EndReason>& reasons() const { return m_reasons; }
  const std::vector<std::string>& warnings() const { return m_warnings; }

 private:
  std::string_view m_day;
  double m_frame;
  const std::vector<Segment>& m_segments;
  std::optional<SyncGroup> m_reference;
  SourceCheck& m_sources;
  const SyncReads& m_reads;
  bool m_mixed;
  std::vector<const SyncClip*> m_timecoded;
  std::set<SyncGroup> m_timecodedGroups;
  std::map<std::string, Timing> m_timings;
  std::map<std::string, EndReason> m_reasons;
  std::vector<std::string> m_warnings;
};

void Placements::place(const SyncClip& clip) {
  const std::string name = SyncSession::displayName(clip.id, m_day);
  const std::vector<const Segment*> candidates = candidatesFor(clip, m_segments);
  const EndReason unplaced =
      clip.timecodeUnreadable ? EndReason::unreadableFormat : EndReason::noTimecodeOrAudio;
  // A clip that does not read, found so far or by a load below, goes to the end with the
  // system's reason, whatever was decided for it.
  auto endsUnread = [&] {
    std::optional<std::string> problem = m_sources.unreadable(clip.url);
    if (!problem) return false;
    m_timings.erase(clip.id);
    m_reasons[clip.id] = EndReason::unreadableFormat;
    m_warnings.push_back(name + ": couldn't be read (" + *problem + ")");
    return true;
  };
  if (endsUnread()) return;

  if (!clip.timecode) {
    if (!m_reference || candidates.empty()) {
      m_reasons[clip.id] = unplaced;
      return;
    }
    std::optional<std::vector<float>> envelope = ReferenceAudio::envelope(clip, false, m_reads);
    if (endsUnread()) return;
    if (!envelope) {
      m_reasons[clip.id] = unplaced;
    } else if (std::optional<double> start = matchWhole(*envelope, candidates)) {
      m_timings[clip.id] = {*start, SyncMethod::waveform};
    } else {
      m_reasons[clip.id] = EndReason::uncertainMatch;
    }
    return;
  }

  const double start = clip.timecode->start.seconds();
  const double end = start + clip.duration;
  const Timing byTimecode{start, SyncMethod::timecode};
  const bool inReference = m_reference && clip.group == *m_reference;

  if (m_timecodedGroups.size() >= 2 && !inReference) {
    std::vector<SyncClip> others;
    for (const SyncClip* other : m_timecoded) {
      if (other->group != clip.group) others.push_back(*other);
    }
    if (ReferenceAudio::isOffByOverlap(start, clip.duration, others)) {
      std::optional<double> placed;
      if (!candidates.empty()) {
        if (auto envelope = ReferenceAudio::envelope(clip, false, m_reads)) {
          placed = matchWhole(*envelope, candidates);
        }
      }
      if (endsUnread()) return;
      if (placed) {
        m_timings[clip.id] = {*placed, SyncMethod::waveform};
        m_warnings.push_back(name +
                             ": timecode doesn't match any other source \u2014 placed by audio");
      } else {
        m_reasons[clip.id] = EndReason::timecodeMismatch;
      }
      return;
    }
  }

  if (inReference) {
    m_timings[clip.id] = byTimecode;
    return;
  }

  const double nearby = m_mixed ? kMixedMargin : 0;
  std::vector<const Segment*> windowed;
  for (const Segment* candidate : candidates) {
    const double moved = ReferenceAudio::movedToDayNearest(candidate->start, start);
    const double length = double(candidate->envelope.size()) / 1000;
    if (moved < end + nearby && moved + length > start - nearby) windowed.push_back(candidate);
  }
  m_timings[clip.id] = byTimecode;
  if (windowed.empty()) return;
  std::optional<std::vector<float>> envelope = ReferenceAudio::envelope(clip, false, m_reads);
  if (endsUnread() || !envelope) return;
  const double margin = m_mixed ? kMixedMargin : kSearchMargin;
  std::optional<ReferenceAudio::Located> located = ReferenceAudio::locate(
      *envelope, windowed, ReferenceAudio::Window{start - margin, end + margin});
  if (!located || located->confidence < SyncSession::kAcceptedConfidence) return;
  const double difference =
      std::fabs(ReferenceAudio::movedToDayNearest(located->position, start) - start);
  if (difference > m_frame) {
    m_timings[clip.id] = {ReferenceAudio::wrappedIntoDay(located->position), SyncMethod::waveform};
    m_warnings.push_back(fmt::format(
        "{}: timecode disagrees with audio by {:.2f} s \u2014 placed by audio", name, difference));
  }
}

}  // namespace

class SyncSession::RunSlot {
 public:
  explicit RunSlot(SyncSession& session) : m_session(session) {
    std::unique_lock lock(session.m_mutex);
    session.m_free.wait(lock, [&] { return !session.m_running; });
    session.m_running = true;
  }
  ~RunSlot() {
    {
      std::lock_guard lock(m_session.m_mutex);
      m_session.m_running = false;
    }
    m_session.m_free.notify_one();
  }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;

 private:
  SyncSession& m_session;
};

SyncSession::SyncSession(FrameRate rate) : SyncSession(rate, mediaReaders()) {}

SyncSession::SyncSession(FrameRate rate, SyncReaders& readers) : m_rate(rate), m_readers(readers) {}

std::optional<SyncGroup> SyncSession::reference(const std::vector<SyncClip>& clips) {
  bool anyDji = false;
  std::map<std::string, double> cameraSeconds;  // by letter, in byte (code point) order
  for (const SyncClip& clip : clips) {
    if (!clip.timecode) continue;
    switch (clip.group.kind()) {
      case SyncGroup::Kind::f8n:
        return SyncGroup::f8n();
      case SyncGroup::Kind::dji:
        anyDji = true;
        break;
      case SyncGroup::Kind::camera:
        cameraSeconds[clip.group.letter()] += std::max(clip.duration, 0.0);
        break;
    }
  }
  if (anyDji) return SyncGroup::dji();
  if (cameraSeconds.empty()) return std::nullopt;
  auto best = cameraSeconds.begin();
  for (auto it = cameraSeconds.begin(); it != cameraSeconds.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return SyncGroup::camera(best->first);
}

bool SyncSession::mixesRateFamilies(const std::vector<SyncClip>& clips) {
  bool fractional = false;
  bool whole = false;
  for (const SyncClip& clip : clips) {
    if (!clip.timecode) continue;
    (FrameRates::isFractional(clip.timecode->rate) ? fractional : whole) = true;
  }
  return fractional && whole;
}

std::string SyncSession::displayName(std::string_view id, std::string_view day) {
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  while (begin <= id.size()) {
    std::size_t slash = id.find('/', begin);
    if (slash == std::string_view::npos) slash = id.size();
    if (slash > begin) pieces.push_back(id.substr(begin, slash - begin));
    begin = slash + 1;
  }
  auto found = std::find(pieces.begin(), pieces.end(), day);
  if (found == pieces.end() || found + 1 == pieces.end()) return std::string(id);
  std::string name;
  for (auto piece = found + 1; piece != pieces.end(); ++piece) {
    if (!name.empty()) name += '/';
    name += *piece;
  }
  return name;
}

SyncResult SyncSession::run(std::string_view day, const fs::path& projectRoot,
                            const ProjectState& state, const Progress& progress,
                            std::stop_token stop) {
  RunSlot slot(*this);

  // 1 to 4. The day's clips and their timecodes.
  checkStop(stop);
  SourceCheck sources(projectRoot, day, m_readers.files());
  SyncInventory::Scan scan = SyncInventory::scan(day, projectRoot, state);
  std::vector<SyncClip> clips = std::move(scan.clips);
  const int count = static_cast<int>(clips.size());
  const SyncReads reads{m_readers, sources, stop};
  readTimecodes(clips, m_readers, sources, progress, stop);
  readLtc(clips, m_readers, sources, stop);
  progress({kReadingTimecode, count, count});

  // 5. The final reference and its audio.
  const std::optional<SyncGroup> referenceGroup = reference(clips);
  std::vector<SyncClip> referenceClips;
  if (referenceGroup) {
    for (const SyncClip& clip : clips) {
      if (clip.group == *referenceGroup && clip.timecode) referenceClips.push_back(clip);
    }
  }
  const ReferenceAudio::References references =
      ReferenceAudio::loadSegments(referenceClips, progress, reads);
  const std::vector<Segment>& segments = references.segments;

  // 6. Every clip placed, or sent to the end section with its reason.
  Placements placements(day, m_rate, clips, segments, referenceGroup, sources, reads);
  for (int i = 0; i < count; ++i) {
    checkStop(stop);
    progress({kMatchingAudio, i, count});
    placements.place(clips[i]);
  }
  progress({kMatchingAudio, count, count});
  checkStop(stop);
  // A drive pulled after its last read must not pass for a day of unplaced clips.
  sources.confirmDrive();

  // 8 and 9. The timeline and the result.
  progress({kBuildingTimeline, 0, 1});
  SyncTimeline timeline = SyncPlanner::plan(std::string(day), m_rate, clips, placements.timings(),
                                            placements.reasons());
  timeline.warnings.insert(timeline.warnings.end(), placements.warnings().begin(),
                           placements.warnings().end());
  // Reference sound that did not load leaves the clips it would have placed at the end: it is
  // named, as a file that does not read is (which it then is not twice).
  for (const ReferenceAudio::NotLoaded& file : references.notLoaded) {
    if (sources.unreadable(file.url)) continue;
    timeline.warnings.push_back(displayName(file.id, day) +
                                ": reference audio couldn't be loaded (" +
                                reasonInWords(file, clips) + ")");
  }
  progress({kBuildingTimeline, 1, 1});

  SyncResult result;
  result.timeline = std::move(timeline);
  result.reference = referenceGroup;
  for (const SyncClip& clip : clips) {
    if (!clip.verified) result.unverified.push_back(clip.id);
  }
  std::stable_sort(
      result.unverified.begin(), result.unverified.end(),
      [](const std::string& left, const std::string& right) { return unicode::less(left, right); });
  result.skipped = std::move(scan.skipped);
  return result;
}

}  // namespace ardentwick
