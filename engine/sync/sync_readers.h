#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/timecode/audio_loader.h"
#include "engine/timecode/ltc_decoder.h"
#include "engine/timecode/timecode.h"

namespace ardentwick {

// A clip's length and sound channels as its container states them.
struct MediaFacts {
  double duration = 0;  // seconds; 0 when the file states none
  int audioChannelCount = 0;

  friend bool operator==(const MediaFacts&, const MediaFacts&) = default;
};

// Everything the sync session reads of a clip, behind one interface so that its decisions can
// be tested with scripted answers. Every call blocks its caller.
class SyncReaders {
 public:
  virtual ~SyncReaders() = default;

  // The clip's start timecode; throws only Cancelled, when `stop` ends a long walk of the file.
  virtual TimecodeReadResult readTimecode(const std::filesystem::path& file,
                                          std::stop_token stop) = 0;
  // Duration and channel count; nothing known gives zeros. Never throws.
  virtual MediaFacts probe(const std::filesystem::path& file) = 0;
  // The channel that carries LTC and the timecode at the first sample; nothing when none
  // decodes. Throws only Cancelled.
  virtual std::optional<LTCDecoder::Found> ltcChannel(const std::filesystem::path& file,
                                                      std::stop_token stop) = 0;
  // Every audio channel at `sampleRate`; throws what AudioLoader::load throws.
  virtual AudioChannels loadAudio(const std::filesystem::path& file, double sampleRate,
                                  std::optional<double> maxSeconds, std::stop_token stop) = 0;
  // The seam through which files that gave nothing are confirmed readable.
  virtual FileCalls& files() = 0;
};

// The readers of the timecode and audio subsystem over one set of file calls.
class MediaReaders : public SyncReaders {
 public:
  explicit MediaReaders(FileCalls& calls = systemFileCalls()) : m_calls(calls) {}

  TimecodeReadResult readTimecode(const std::filesystem::path& file, std::stop_token stop) override;
  MediaFacts probe(const std::filesystem::path& file) override;
  std::optional<LTCDecoder::Found> ltcChannel(const std::filesystem::path& file,
                                              std::stop_token stop) override;
  AudioChannels loadAudio(const std::filesystem::path& file, double sampleRate,
                          std::optional<double> maxSeconds, std::stop_token stop) override;
  FileCalls& files() override { return m_calls; }

 private:
  FileCalls& m_calls;
};

// A file of the day, or the project root, that the drive no longer reads. what() names the file
// and the system's reason.
class SourceReadError : public Error {
 public:
  SourceReadError(std::filesystem::path file, std::string reason);
  static SourceReadError fromErrno(std::filesystem::path file, int code);

  const std::filesystem::path& file() const noexcept { return m_file; }
  const std::string& reason() const noexcept { return m_reason; }

 private:
  std::filesystem::path m_file;
  std::string m_reason;
};

// Tells a clip that merely holds nothing usable (no timecode, no sound) from one that a pulled
// or dying drive can no longer read, so that a half-read day fails instead of being saved.
class SourceCheck {
 public:
  // Notes the device and identity of the project root and the devices of the day's folders
  // (which may be reached through links). Throws SourceReadError when the root is not a folder.
  SourceCheck(const std::filesystem::path& projectRoot, std::string_view day, FileCalls& calls);

  // Throws SourceReadError unless the file is still a regular file on one of the noted devices
  // and its first and last 4 KiB read.
  void confirm(const std::filesystem::path& file) const;
  // Throws SourceReadError unless the project root is still the folder noted at the start.
  void confirmRoot() const;

 private:
  std::filesystem::path m_root;
  dev_t m_rootDevice = 0;
  ino_t m_rootInode = 0;
  std::vector<dev_t> m_devices;
  FileCalls& m_calls;
};

}  // namespace ardentwick
