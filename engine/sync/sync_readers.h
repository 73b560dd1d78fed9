#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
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
  // The one signal of the file's sound that `request` asks for (AudioLoader::loadSignal);
  // throws what that throws.
  virtual AudioSignal loadSignal(const std::filesystem::path& file, const SignalRequest& request,
                                 std::stop_token stop) = 0;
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
  AudioSignal loadSignal(const std::filesystem::path& file, const SignalRequest& request,
                         std::stop_token stop) override;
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

// Tells a clip that merely holds nothing usable (no timecode, no sound) from one that does not
// read, and a clip that does not read from a drive that is gone. A clip that does not read is
// noted with its reason and the day goes on without it; a drive gone or changed fails the day,
// so that a half-read day is never saved over good sequences.
class SourceCheck {
 public:
  // Notes the identity of the project root and of the day's captured folders (which may be
  // links to another drive). Throws SourceReadError when the root is not a folder.
  SourceCheck(const std::filesystem::path& projectRoot, std::string_view day, FileCalls& calls);

  // Whether a file that gave nothing usable still reads: a regular file on one of the noted
  // devices whose first and last 4 KiB read. When it does not, it is noted (see failed) and
  // false is returned.
  bool confirm(const std::filesystem::path& file);
  // Notes a file the drive did not read, with the system's reason, once the root and the day's
  // folders are confirmed unchanged; throws the file's SourceReadError when they are not.
  void failed(const std::filesystem::path& file, std::string reason);
  // The reason noted for a file that does not read; nothing for one that does.
  std::optional<std::string> unreadable(const std::filesystem::path& file) const;
  // Throws SourceReadError unless the project root and the day's folders noted at the start
  // are still the same folders.
  void confirmDrive() const;

 private:
  struct Folder {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
  };

  // The system's reason the file does not read; nothing when it reads.
  std::optional<std::string> readProblem(const std::filesystem::path& file) const;

  std::vector<Folder> m_folders;  // the root first, then the day's folders
  std::vector<dev_t> m_devices;
  std::map<std::filesystem::path, std::string> m_unreadable;
  FileCalls& m_calls;
};

}  // namespace ardentwick
