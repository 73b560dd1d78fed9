#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/project/project_state.h"
#include "engine/sync/sync_readers.h"
#include "engine/sync/sync_session.h"
#include "engine/sync/sync_types.h"
#include "tests/engine/timecode/reduced_signal.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {

inline void PrintTo(const SyncProgress& progress, std::ostream* out) {
  *out << '(' << progress.phase << ", " << progress.done << ", " << progress.total << ')';
}

}  // namespace ardentwick

namespace ardentwick::testing {

inline constexpr const char* kDay = "Day01_2024-05-01";
inline constexpr double kRate = 8000;

// Where a file of each group lies below the project root.
inline std::string cameraPath(const std::string& letter, const std::string& name) {
  return std::string("01_Footage/01_Captured/") + kDay + "/" + letter + "-Cam/Card01/" + name;
}
inline std::string recorderPath(const std::string& name, const std::string& folder = "Audio-F8n") {
  return std::string("02_Audio/01_Captured/") + kDay + "/" + folder + "/Card01/" + name;
}

// A start timecode read from a file's metadata.
inline ClipTimecode timecodeAt(double seconds, FrameRate rate = FrameRate::fps25,
                               double duration = 0,
                               TimecodeSource source = TimecodeSource::embedded) {
  Timecode start = Timecode::fromSeconds(seconds, rate);
  return ClipTimecode{start, rate, duration, source};
}

// Sound whose loudness changes at random every 10 to 40 ms, like speech: its envelope has
// one clear match against itself. `seconds` at `rate` samples per second.
inline std::vector<float> speechLike(double seconds, std::uint32_t seed, double rate = kRate) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::uniform_real_distribution<float> level(0.02f, 0.5f);
  std::uniform_int_distribution<int> stretch(static_cast<int>(rate / 100),
                                             static_cast<int>(rate / 25));
  std::vector<float> samples(static_cast<std::size_t>(std::llround(seconds * rate)));
  std::size_t i = 0;
  while (i < samples.size()) {
    const float gain = level(random);
    const std::size_t until = std::min(samples.size(), i + std::size_t(stretch(random)));
    for (; i < until; ++i) samples[i] = gain * noise(random);
  }
  return samples;
}

// Part of a signal, from `from` seconds for `seconds`, with faint noise of its own so that it is
// not a bit-exact copy. A part reaching outside the signal is filled with that noise alone.
inline std::vector<float> cut(const std::vector<float>& signal, double from, double seconds,
                              std::uint32_t seed = 7, float noiseLevel = 0.005f,
                              double rate = kRate) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-noiseLevel, noiseLevel);
  const auto count = static_cast<std::size_t>(std::llround(seconds * rate));
  const auto offset = static_cast<std::int64_t>(std::llround(from * rate));
  std::vector<float> part(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t source = offset + static_cast<std::int64_t>(i);
    const float value =
        source >= 0 && source < static_cast<std::int64_t>(signal.size()) ? signal[source] : 0.0f;
    part[i] = value + (noiseLevel > 0 ? noise(random) : 0.0f);
  }
  return part;
}

inline AudioChannels sound(std::vector<std::vector<float>> channels, double rate = kRate) {
  return AudioChannels{rate, std::move(channels)};
}

// What the readers answer for one file (by its name).
struct ClipScript {
  TimecodeReadResult timecode = TimecodeReadResult::none();
  MediaFacts facts;
  std::optional<LTCDecoder::Found> ltc;
  std::optional<AudioChannels> audio;  // nothing: loading fails
};

// Readers that answer from scripts and note every call ("timecode NAME", "probe NAME",
// "ltc NAME", "audio NAME"). `onCall` runs first in every call: a test stops the run there.
class ScriptedReaders : public SyncReaders {
 public:
  explicit ScriptedReaders(FileCalls& calls = systemFileCalls()) : m_calls(calls) {}

  std::map<std::string, ClipScript> scripts;
  std::vector<std::string> calls;
  std::function<void(const std::string&)> onCall;
  std::function<void(const std::filesystem::path&)> onLoad;  // may throw, as a loader does

  TimecodeReadResult readTimecode(const std::filesystem::path& file, std::stop_token) override {
    return note("timecode", file).timecode;
  }
  MediaFacts probe(const std::filesystem::path& file) override { return note("probe", file).facts; }
  std::optional<LTCDecoder::Found> ltcChannel(const std::filesystem::path& file,
                                              std::stop_token) override {
    return note("ltc", file).ltc;
  }
  // The scripted channels reduced to the signal asked for, as the loader reduces a file's.
  AudioSignal loadSignal(const std::filesystem::path& file, const SignalRequest& request,
                         std::stop_token) override {
    const ClipScript& script = note("audio", file);
    EXPECT_EQ(request.sampleRate, kRate);
    if (onLoad) onLoad(file);
    if (!script.audio) throw AudioLoadError::cannotRead("no audio format");
    return reducedSignal(*script.audio, request);
  }
  FileCalls& files() override { return m_calls; }

  // The calls of one kind, by file name, in order.
  std::vector<std::string> callsOf(const std::string& kind) const {
    std::vector<std::string> names;
    for (const std::string& call : calls) {
      if (call.rfind(kind + " ", 0) == 0) names.push_back(call.substr(kind.size() + 1));
    }
    return names;
  }

 private:
  const ClipScript& note(const std::string& kind, const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    calls.push_back(kind + " " + name);
    if (onCall) onCall(kind + " " + name);
    auto found = scripts.find(name);
    if (found == scripts.end()) throw std::logic_error("no script for " + name);
    return found->second;
  }

  FileCalls& m_calls;
};

inline ProjectState emptyState() {
  return ProjectState("Project", Date{}, Date{}, BackupScope::wholeProject, {}, {});
}

// A project root with the day's files (a few bytes each, so they read) and their scripts.
class DayFixture {
 public:
  explicit DayFixture(FileCalls& calls = systemFileCalls()) : readers(calls) {}

  TempTree tree;
  ScriptedReaders readers;
  std::vector<SyncProgress> progress;

  // Adds a file at a path relative to the project root, scripted as given.
  void add(const std::string& relative, ClipScript script) {
    tree.writeFile(relative, "media bytes of " + relative);
    readers.scripts[std::filesystem::path(relative).filename().string()] = std::move(script);
  }

  SyncResult run(FrameRate rate = FrameRate::fps25, std::stop_token stop = {},
                 std::function<void(const SyncProgress&)> watch = {}) {
    SyncSession session(rate, readers);
    return session.run(
        kDay, tree.path(), emptyState(),
        [&](const SyncProgress& value) {
          progress.push_back(value);
          if (watch) watch(value);
        },
        stop);
  }
};

inline const SyncPlacement& placementOf(const SyncResult& result, const std::string& name) {
  for (const SyncPlacement& placement : result.timeline.placements) {
    if (placement.clip.url.filename() == name) return placement;
  }
  throw std::logic_error("no placement for " + name);
}

}  // namespace ardentwick::testing
