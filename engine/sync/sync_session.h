#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project/project_state.h"
#include "engine/sync/sync_readers.h"
#include "engine/sync/sync_types.h"
#include "engine/timecode/timecode.h"

namespace ardentwick {

// Syncs one shooting day: gathers its clips, reads their timecodes (from the files, else from
// LTC), chooses the reference group, loads its audio, places every clip by timecode or by its
// sound, or sends it to the end section with a reason, and plans the timeline. Made per day
// with the sequence rate; its owner runs `run` on a thread of its own.
class SyncSession {
 public:
  using Progress = std::function<void(const SyncProgress&)>;

  // A waveform placement needs at least this confidence.
  static constexpr double kAcceptedConfidence = 0.35;

  // Reads through the media readers over the system's file calls.
  explicit SyncSession(FrameRate rate);
  // Reads through `readers`, which must outlive the session.
  SyncSession(FrameRate rate, SyncReaders& readers);
  SyncSession(const SyncSession&) = delete;
  SyncSession& operator=(const SyncSession&) = delete;

  FrameRate rate() const noexcept { return m_rate; }

  // Blocks until the day is synced. Progress comes in four phases, in order: "Reading
  // timecode", "Loading reference audio", "Matching audio", "Building timeline"; the callback
  // is called on the running thread and must return quickly. Runs on one session wait for each
  // other. A clip that does not read goes to the end section with a warning naming the
  // system's reason; a reference take whose sound does not load is named in a warning with the
  // loader's reason, for each of its files. Throws Cancelled when `stop` is requested (nothing of
  // the run is kept), the inventory's PosixError, and SourceReadError when the project root or the
  // day's folders are gone or changed.
  SyncResult run(std::string_view day, const std::filesystem::path& projectRoot,
                 const ProjectState& state, const Progress& progress, std::stop_token stop = {});

  // The group whose audio is the reference: f8n, else dji, else the camera with the most
  // timecoded seconds (the first letter on a tie), among the clips that have a timecode.
  static std::optional<SyncGroup> reference(const std::vector<SyncClip>& clips);
  // The timecoded clips mix 23.976/29.97/59.94 with whole-number rates.
  static bool mixesRateFamilies(const std::vector<SyncClip>& clips);
  // The part of a clip id after the day folder ("A-Cam/A001/C0001.MP4"); the id itself when it
  // holds no such part.
  static std::string displayName(std::string_view id, std::string_view day);

 private:
  // Admits one run at a time; held without a lock while the run works.
  class RunSlot;

  FrameRate m_rate;
  SyncReaders& m_readers;
  std::mutex m_mutex;
  std::condition_variable m_free;
  bool m_running = false;  // guarded by m_mutex
};

}  // namespace ardentwick
