#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/media/ffmpeg_input.h"
#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"

struct AVFormatContext;

namespace ardentwick {

// A media file opened by the demuxers of libavformat, with the header read: its duration and
// audio channels. Every byte is read through the FileCalls seam from a descriptor opened
// without blocking and checked to be a regular file; the demuxers may open no other file or
// address. Owns the descriptor and every FFmpeg context; movable, not copyable.
class AssetProbe {
 public:
  // Nothing when the file cannot be opened, is not a regular file, or no demuxer reads it.
  // Stream information is probed (reading a few seconds of packets) only when the header
  // states no duration, or an audio stream without its channel count.
  static std::optional<AssetProbe> open(const std::filesystem::path& file,
                                        FileCalls& calls = systemFileCalls());

  // The same, saying why it failed: PosixError when the file cannot be opened, Error when it
  // is not a regular file, MediaError when no demuxer reads it (a failed read named as such).
  static AssetProbe openOrThrow(const std::filesystem::path& file,
                                FileCalls& calls = systemFileCalls());

  AssetProbe(AssetProbe&&) noexcept;
  AssetProbe& operator=(AssetProbe&&) noexcept;
  ~AssetProbe();

  // The length in seconds; nothing when the file states none, or only an estimate from its bit
  // rate. Always finite.
  std::optional<double> duration() const noexcept { return m_duration; }
  // The channels of every audio stream together; 0 without audio.
  int audioChannelCount() const noexcept { return m_audioChannelCount; }

  // The opened demuxer, for readers that go on to read packets. Owned by the probe.
  AVFormatContext* formatContext() const noexcept;

 private:
  struct Handles;
  explicit AssetProbe(std::unique_ptr<Handles> handles);

  std::unique_ptr<Handles> m_handles;
  std::optional<double> m_duration;
  int m_audioChannelCount = 0;
};

// What a probe tells of a clip, read in a reader helper (platform/helper_process.h) rather
// than in the caller's process: a header that drives the demuxer far costs the caller nothing.
struct AssetFacts {
  std::optional<double> duration;  // as AssetProbe::duration
  int audioChannelCount = 0;
  friend bool operator==(const AssetFacts&, const AssetFacts&) = default;
};

namespace AssetProbeJob {

inline constexpr std::string_view kJobName = "asset-probe";

// The helper's side: probes the one descriptor passed. Empty when no demuxer reads it.
std::string runJob(std::string_view request, std::span<const int> fds);

// Opens `file` here through `calls`, checks it is a regular file, and has a helper probe it
// through the descriptor, under limits that grow with the file's size. Nothing when the file
// cannot be opened, is no regular file, no demuxer reads it, or the helper gives no answer (the
// log says why). A seam whose descriptors are not the system's (files held in memory) has its
// file probed in this process, through the seam.
std::optional<AssetFacts> probe(const std::filesystem::path& file,
                                FileCalls& calls = systemFileCalls());

}  // namespace AssetProbeJob

}  // namespace ardentwick
