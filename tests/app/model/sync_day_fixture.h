#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/file_calls.h"
#include "engine/sync/sync_readers.h"
#include "engine/timecode/asset_probe.h"
#include "tests/support/audio_fixture.h"

// Shooting days made by the ffmpeg command for the tests of the sync controller and the Sync tab.
namespace ardentwick::testing {

inline constexpr const char* kDay1 = "Day01_2024-05-01";
inline constexpr const char* kDay2 = "Day02_2024-05-02";
inline constexpr const char* kDay3 = "Day03_2024-05-03";
inline constexpr int kMediaRate = 48000;

// Sound whose loudness changes every 10 to 40 ms, like speech.
inline std::vector<float> speechLike(double seconds, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::uniform_real_distribution<float> level(0.02f, 0.5f);
  std::uniform_int_distribution<int> stretch(kMediaRate / 100, kMediaRate / 25);
  std::vector<float> samples(static_cast<std::size_t>(seconds * kMediaRate));
  for (std::size_t i = 0; i < samples.size();) {
    const float gain = level(random);
    const std::size_t until = std::min(samples.size(), i + std::size_t(stretch(random)));
    for (; i < until; ++i) samples[i] = gain * noise(random);
  }
  return samples;
}

inline std::string cameraPath(const std::string& day, const std::string& name) {
  return "01_Footage/01_Captured/" + day + "/A-Cam/Card01/" + name;
}
inline std::string recorderPath(const std::string& day, const std::string& name) {
  return "02_Audio/01_Captured/" + day + "/Audio-F8n/Card01/" + name;
}

// A shooting day on the project drive: a recorder take from 10:00:00 and two camera clips
// with timecode whose sound is cut from it.
inline void writeDay(const std::filesystem::path& root, const std::string& day) {
  const std::vector<float> take = speechLike(12, 5);
  auto file = [&](const std::string& relative) {
    std::filesystem::create_directories((root / relative).parent_path());
    return root / relative;
  };
  makeAudioFile(file(recorderPath(day, "T001_TrLR.WAV")), {{{take, take}, kMediaRate, "pcm_s24le"}},
                0, {"-write_bext", "1", "-metadata", "time_reference=1728000000"});
  const double starts[] = {1, 5};
  for (int clip = 0; clip < 2; ++clip) {
    const double start = starts[clip];
    std::vector<float> heard(take.begin() + std::ptrdiff_t(start * kMediaRate),
                             take.begin() + std::ptrdiff_t((start + 4) * kMediaRate));
    makeAudioFile(file(cameraPath(day, "A00" + std::to_string(clip + 1) + ".MOV")),
                  {{{heard, heard}, kMediaRate}}, 4,
                  {"-timecode", "10:00:0" + std::to_string(int(start)) + ":00"});
  }
}

// File calls under which, once `dying` is named, the folders of that day no longer answer.
class DyingDayCalls : public FaultInjectingFileCalls {
 public:
  void setDying(std::string day) {
    std::lock_guard lock(m_mutex);
    m_dying = std::move(day);
  }
  int stat(const std::string& path, struct stat* result) override {
    {
      std::lock_guard lock(m_mutex);
      if (!m_dying.empty() && path.find("/" + m_dying) != std::string::npos) return -EIO;
    }
    return FaultInjectingFileCalls::stat(path, result);
  }

 private:
  std::mutex m_mutex;
  std::string m_dying;  // guarded by m_mutex
};

// Constructed before the readers that read through its calls.
struct DyingDayDrive {
  DyingDayCalls drive;
};

// Readers of the real media that count the files they were asked about; the sound of files
// below a folder named `failingDay` fails to read and that day's folders stop answering, as on
// a dying drive.
class CountingReaders : private DyingDayDrive, public MediaReaders {
 public:
  CountingReaders() : MediaReaders(drive) {}

  std::atomic<int> reads = 0;
  std::string failingDay;  // set before a sync starts
  // Runs on the session's thread before each sound is loaded, with the session's stop; set
  // before a sync starts.
  std::function<void(const std::filesystem::path&, std::stop_token)> beforeLoad;

  // Holds a session at its first sound until it is asked to stop.
  void holdUntilStopped() {
    beforeLoad = [](const std::filesystem::path&, std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
  }

  TimecodeReadResult readTimecode(const std::filesystem::path& file,
                                  std::stop_token stop) override {
    ++reads;
    return MediaReaders::readTimecode(file, std::move(stop));
  }
  AudioSignal loadSignal(const std::filesystem::path& file, const SignalRequest& request,
                         std::stop_token stop) override {
    if (beforeLoad) beforeLoad(file, stop);
    const bool failing =
        !failingDay.empty() && file.string().find("/" + failingDay + "/") != std::string::npos;
    drive.setDying(failing ? failingDay : std::string());
    if (failing) throw MediaError("read", file, -EIO);
    return MediaReaders::loadSignal(file, request, stop);
  }
};

}  // namespace ardentwick::testing
