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

// The readers over the system's file calls; they keep no state.
SyncReaders& mediaReaders() {
  static MediaReaders readers;
  return readers;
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

  // 1. The day's clips and their timecodes.
  checkStop(stop);
  SourceCheck sources(projectRoot, day, m_readers.files());
  SyncInventory::Scan scan = SyncInventory::scan(day, projectRoot, state);
  std::vector<SyncClip> clips = std::move(scan.clips);
  const int count = static_cast<int>(clips.size());
  const SyncReads reads{m_readers, sources, stop};

  for (int i = 0; i < count; ++i) {
    SyncClip& clip = clips[i];
    checkStop(stop);
    progress({kReadingTimecode, i, count});
    const TimecodeReadResult read = m_readers.readTimecode(clip.url, stop);
    const MediaFacts facts = m_readers.probe(clip.url);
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

  // 2 to 4. LTC for the clips still without timecode, outside the first reference group.
  const std::optional<SyncGroup> firstReference = reference(clips);
  for (SyncClip& clip : clips) {
    if (clip.timecode || clip.audioChannelCount < 1) continue;
    if (firstReference && clip.group == *firstReference) continue;
    if (sources.unreadable(clip.url)) continue;
    checkStop(stop);
    std::optional<LTCDecoder::Found> found = m_readers.ltcChannel(clip.url, stop);
    if (!found) {
      sources.confirm(clip.url);
      continue;
    }
    clip.timecode = found->timecode;
    clip.ltcChannel = found->channel;
    if (clip.duration <= 0) clip.duration = found->timecode.duration;
  }
  progress({kReadingTimecode, count, count});

  // 5. The final reference and its audio.
  const std::optional<SyncGroup> referenceGroup = reference(clips);
  std::vector<SyncClip> referenceClips;
  if (referenceGroup) {
    for (const SyncClip& clip : clips) {
      if (clip.group == *referenceGroup && clip.timecode) referenceClips.push_back(clip);
    }
  }
  const std::vector<Segment> segments =
      ReferenceAudio::loadSegments(referenceClips, progress, reads);

  // 6. Every clip placed, or sent to the end section with its reason.
  std::vector<const SyncClip*> timecoded;
  std::set<SyncGroup> timecodedGroups;
  for (const SyncClip& clip : clips) {
    if (!clip.timecode) continue;
    timecoded.push_back(&clip);
    timecodedGroups.insert(clip.group);
  }
  const bool mixed = mixesRateFamilies(clips);
  std::vector<std::string> warnings;
  if (mixed) warnings.emplace_back(kMixedRatesWarning);
  std::map<std::string, Timing> timings;
  std::map<std::string, EndReason> reasons;
  const double frame = 1.0 / FrameRates::framesPerSecond(m_rate);

  for (int i = 0; i < count; ++i) {
    const SyncClip& clip = clips[i];
    checkStop(stop);
    progress({kMatchingAudio, i, count});
    const std::string name = displayName(clip.id, day);
    const std::vector<const Segment*> candidates = candidatesFor(clip, segments);
    const EndReason unplaced =
        clip.timecodeUnreadable ? EndReason::unreadableFormat : EndReason::noTimecodeOrAudio;
    // A clip that does not read, found so far or by a load below, goes to the end with the
    // system's reason, whatever was decided for it.
    auto endsUnread = [&] {
      std::optional<std::string> problem = sources.unreadable(clip.url);
      if (!problem) return false;
      timings.erase(clip.id);
      reasons[clip.id] = EndReason::unreadableFormat;
      warnings.push_back(name + ": couldn't be read (" + *problem + ")");
      return true;
    };
    if (endsUnread()) continue;

    if (!clip.timecode) {
      if (!referenceGroup || candidates.empty()) {
        reasons[clip.id] = unplaced;
        continue;
      }
      std::optional<std::vector<float>> envelope = ReferenceAudio::envelope(clip, false, reads);
      if (endsUnread()) continue;
      if (!envelope) {
        reasons[clip.id] = unplaced;
      } else if (std::optional<double> start = matchWhole(*envelope, candidates)) {
        timings[clip.id] = {*start, SyncMethod::waveform};
      } else {
        reasons[clip.id] = EndReason::uncertainMatch;
      }
      continue;
    }

    const double start = clip.timecode->start.seconds();
    const double end = start + clip.duration;
    const Timing byTimecode{start, SyncMethod::timecode};
    const bool inReference = referenceGroup && clip.group == *referenceGroup;

    if (timecodedGroups.size() >= 2 && !inReference) {
      std::vector<SyncClip> others;
      for (const SyncClip* other : timecoded) {
        if (other->group != clip.group) others.push_back(*other);
      }
      if (ReferenceAudio::isOffByOverlap(start, clip.duration, others)) {
        std::optional<double> placed;
        if (!candidates.empty()) {
          if (auto envelope = ReferenceAudio::envelope(clip, false, reads)) {
            placed = matchWhole(*envelope, candidates);
          }
        }
        if (endsUnread()) continue;
        if (placed) {
          timings[clip.id] = {*placed, SyncMethod::waveform};
          warnings.push_back(name +
                             ": timecode doesn't match any other source \u2014 placed by audio");
        } else {
          reasons[clip.id] = EndReason::timecodeMismatch;
        }
        continue;
      }
    }

    if (inReference) {
      timings[clip.id] = byTimecode;
      continue;
    }

    const double nearby = mixed ? kMixedMargin : 0;
    std::vector<const Segment*> windowed;
    for (const Segment* candidate : candidates) {
      const double moved = ReferenceAudio::movedToDayNearest(candidate->start, start);
      const double length = double(candidate->envelope.size()) / 1000;
      if (moved < end + nearby && moved + length > start - nearby) windowed.push_back(candidate);
    }
    timings[clip.id] = byTimecode;
    if (windowed.empty()) continue;
    std::optional<std::vector<float>> envelope = ReferenceAudio::envelope(clip, false, reads);
    if (endsUnread() || !envelope) continue;
    const double margin = mixed ? kMixedMargin : kSearchMargin;
    std::optional<ReferenceAudio::Located> located = ReferenceAudio::locate(
        *envelope, windowed, ReferenceAudio::Window{start - margin, end + margin});
    if (!located || located->confidence < kAcceptedConfidence) continue;
    const double difference =
        std::fabs(ReferenceAudio::movedToDayNearest(located->position, start) - start);
    if (difference > frame) {
      timings[clip.id] = {ReferenceAudio::wrappedIntoDay(located->position), SyncMethod::waveform};
      warnings.push_back(
          fmt::format("{}: timecode disagrees with audio by {:.2f} s \u2014 placed by audio", name,
                      difference));
    }
  }
  progress({kMatchingAudio, count, count});
  checkStop(stop);
  // A drive pulled after its last read must not pass for a day of unplaced clips.
  sources.confirmDrive();

  // 8 and 9. The timeline and the result.
  progress({kBuildingTimeline, 0, 1});
  SyncTimeline timeline = SyncPlanner::plan(std::string(day), m_rate, clips, timings, reasons);
  timeline.warnings.insert(timeline.warnings.end(), warnings.begin(), warnings.end());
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
