#include "engine/sync/reference_audio.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "engine/platform/unicode.h"
#include "engine/sync/sync_planner.h"
#include "engine/sync/waveform_matcher.h"

namespace ardentwick::ReferenceAudio {

namespace {

constexpr std::size_t kShortestSlice = 100;

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view lowerSuffix) {
  if (text.size() < lowerSuffix.size()) return false;
  text.remove_prefix(text.size() - lowerSuffix.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (asciiLower(text[i]) != lowerSuffix[i]) return false;
  }
  return true;
}

bool usableRate(double rate) { return std::isfinite(rate) && rate >= 1000 && rate < 10'000'000; }

// The clip's signal, or nothing when it cannot be loaded. A file the drive fails to read is not
// a clip without sound: it is noted as unreadable. Any other failure's reason goes to `failure`.
std::optional<AudioSignal> loadSignal(const SyncClip& clip, const SignalRequest& request,
                                      const SyncReads& reads, std::optional<std::string>& failure) {
  try {
    return reads.readers.loadSignal(clip.url, request, reads.stop);
  } catch (const Cancelled&) {
    throw;
  } catch (const MediaError& error) {
    if (error.call() == "read") {
      reads.sources.failed(clip.url, error.what());
    } else {
      failure = error.what();
    }
    return std::nullopt;
  } catch (const AudioLoadError& error) {
    failure = error.text();
    return std::nullopt;
  } catch (const Error& error) {
    failure = error.what();
    return std::nullopt;
  }
}

struct Loaded {
  std::optional<std::vector<float>> envelope;
  std::optional<std::string> failure;  // why the sound of a file that reads did not load
};

Loaded load(const SyncClip& clip, bool mix, const SyncReads& reads) {
  // Only the signal matched is kept: the sum of the loud channels of a reference file, or the
  // first channel of a clip that gives an envelope; never the LTC channel.
  Loaded loaded;
  std::optional<std::vector<float>>& result = loaded.envelope;
  SignalRequest request;
  request.sampleRate = kSampleRate;
  request.room = loadRoom();
  if (clip.ltcChannel && *clip.ltcChannel >= 0) request.leaveOut = *clip.ltcChannel;
  if (mix) {
    request.kind = SignalRequest::Kind::mixed;
    request.levelFloor = kLevelFloor;
    std::optional<AudioSignal> sum = loadSignal(clip, request, reads, loaded.failure);
    if (sum && !sum->empty() && usableRate(sum->sampleRate())) {
      result = WaveformMatcher::coarseEnvelope(*sum, sum->sampleRate());
    }
  } else {
    request.kind = SignalRequest::Kind::firstUsable;
    request.usable = [&result](const AudioSignal& channel) {
      if (usableRate(channel.sampleRate())) {
        result = WaveformMatcher::coarseEnvelope(channel, channel.sampleRate());
      }
      return result.has_value();
    };
    loadSignal(clip, request, reads, loaded.failure);
  }
  // A file that does not read is told as such, not as sound that did not load.
  if (!result && !reads.sources.confirm(clip.url)) loaded.failure.reset();
  return loaded;
}

}  // namespace

std::size_t loadRoom() {
  const auto samples = static_cast<std::size_t>(kLongestSound * kSampleRate);
  return samples / AudioSignal::kBlock * AudioSignal::kBlockBytes +
         samples % AudioSignal::kBlock * sizeof(float);
}

double movedToDayNearest(double x, double y) {
  return x - std::round((x - y) / kSecondsPerDay) * kSecondsPerDay;
}

double wrappedIntoDay(double x) {
  double wrapped = std::fmod(x, kSecondsPerDay);
  if (wrapped < 0) wrapped += kSecondsPerDay;
  // A tiny negative remainder rounds up to a whole day.
  return wrapped >= kSecondsPerDay ? 0 : wrapped;
}

std::string takeKey(const SyncClip& clip) { return clip.takeKey ? *clip.takeKey : clip.id; }

bool isMix(const SyncClip& clip) {
  const std::string name = clip.url.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  const std::string_view stem = dot == std::string::npos || dot == 0
                                    ? std::string_view(name)
                                    : std::string_view(name).substr(0, dot);
  return endsWithIgnoringAsciiCase(stem, "_trlr") || endsWithIgnoringAsciiCase(stem, "_trmix");
}

std::optional<std::vector<float>> envelope(const SyncClip& clip, bool mix, const SyncReads& reads) {
  return load(clip, mix, reads).envelope;
}

References loadSegments(const std::vector<SyncClip>& clips, const Progress& progress,
                        const SyncReads& reads) {
  // Takes by key in code point order; keys compare in NFC, as the planner groups them.
  std::map<std::u32string, std::vector<const SyncClip*>> takes;
  for (const SyncClip& clip : clips) takes[unicode::codePoints(takeKey(clip))].push_back(&clip);
  const int total = static_cast<int>(takes.size());

  References references;
  std::vector<Segment>& segments = references.segments;
  progress({"Loading reference audio", 0, total});
  int done = 0;
  for (auto& [key, files] : takes) {
    if (reads.stop.stop_requested()) throw Cancelled();
    std::stable_sort(files.begin(), files.end(), [](const SyncClip* left, const SyncClip* right) {
      const bool leftMix = isMix(*left);
      if (leftMix != isMix(*right)) return leftMix;
      return unicode::less(left->id, right->id);
    });
    std::vector<NotLoaded> failed;
    bool found = false;
    for (const SyncClip* file : files) {
      if (!file->timecode) continue;
      Loaded loaded = load(*file, true, reads);
      if (!loaded.envelope) {
        if (loaded.failure) failed.push_back({file->id, file->url, std::move(*loaded.failure)});
        continue;
      }
      Segment segment;
      segment.start = file->timecode->start.seconds();
      segment.envelope = std::move(*loaded.envelope);
      for (const SyncClip* owner : files) segment.owners.insert(owner->id);
      segments.push_back(std::move(segment));
      found = true;
      break;
    }
    // A take another of its files stands for is whole; one that gives nothing names its failures.
    if (!found) {
      for (NotLoaded& file : failed) references.notLoaded.push_back(std::move(file));
    }
    progress({"Loading reference audio", ++done, total});
  }
  return references;
}

std::optional<Located> locate(std::span<const float> clip,
                              const std::vector<const Segment*>& segments,
                              const std::optional<Window>& window) {
  // Views into the segments' envelopes: a window never copies what it searches.
  std::vector<std::span<const float>> references;
  std::vector<double> starts;
  for (const Segment* segment : segments) {
    const std::span<const float> envelope(segment->envelope);
    if (!window) {
      references.push_back(envelope);
      starts.push_back(segment->start);
      continue;
    }
    const double moved = movedToDayNearest(segment->start, window->lower);
    const double from = std::floor((window->lower - moved) * 1000);
    const double to = std::ceil((window->upper - moved) * 1000);
    const double first = std::max(from, 0.0);
    const double last = std::min(double(envelope.size()), to);
    if (!(last - first >= double(kShortestSlice))) continue;
    references.push_back(
        envelope.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)));
    starts.push_back(moved + first / 1000);
  }
  std::optional<WaveformMatcher::EnvelopeMatch> match = WaveformMatcher::matchEnvelopes(
      clip, std::span<const std::span<const float>>(references), starts);
  if (!match) return std::nullopt;
  return Located{starts[match->index] + match->match.offsetSeconds, match->match.confidence};
}

bool isOffByOverlap(double start, double duration, const std::vector<SyncClip>& others) {
  std::map<std::string, double> starts;
  std::map<std::string, double> durations;
  for (const SyncClip& other : others) {
    if (!other.timecode) continue;
    starts[other.id] = other.timecode->start.seconds();
    durations[other.id] = other.duration;
  }
  // Cut across midnight between what the others cover, as the timeline is.
  const std::map<std::string, double> unwrapped = SyncPlanner::unwrapped(starts, durations);

  struct Span {
    double start;
    double end;
  };
  std::vector<Span> spans;
  for (const SyncClip& other : others) {
    auto found = unwrapped.find(other.id);
    if (found != unwrapped.end()) spans.push_back({found->second, found->second + other.duration});
  }
  if (spans.empty()) return false;

  double low = spans.front().start;
  double high = spans.front().end;
  for (const Span& span : spans) {
    low = std::min(low, span.start);
    high = std::max(high, span.end);
  }
  const double s = movedToDayNearest(start, (low + high) / 2);
  const double e = s + duration;
  for (const Span& span : spans) {
    if (e > span.start && s < span.end) return false;
  }
  return e < low - 1800 || s > high + 1800;
}

}  // namespace ardentwick::ReferenceAudio
