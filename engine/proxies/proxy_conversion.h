#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/proxies/proxy_settings.h"

namespace ardentwick {

// One clip being turned into one proxy movie with FFmpeg; the proxy maker's private worker.
// The clip is read through its own descriptor with the QuickTime, MXF and MPEG-TS demuxers
// only, and nothing the clip names is ever opened. The movie is written through a descriptor
// of its own to a part file the caller created exclusively. It runs in the reader helper
// (proxy_job.h), which is handed both descriptors.
//
// The movie holds the clip's first video track (attached pictures are no video) re-encoded at
// the proxy size with its display matrix, every audio track as interleaved little-endian
// integer PCM, and the clip's start timecode as the movie's timecode track.
class ProxyConversion {
 public:
  // Looks at the tracks of the clip open on `clipFd`, which it takes over; `source` names the
  // clip in what the user is told. Writes nothing. Throws ProxyError: unsupported when the clip
  // is no regular file or no movie this reads, has no video or its video or audio cannot be
  // converted; failed with the system's text when the file cannot be read from its drive.
  ProxyConversion(int clipFd, const std::filesystem::path& source, ProxyScale scale,
                  ProxyCodec codec);
  ~ProxyConversion();
  ProxyConversion(const ProxyConversion&) = delete;
  ProxyConversion& operator=(const ProxyConversion&) = delete;

  // What the clip holds, as the proxy maker needs it to bound the conversion.
  struct Shape {
    double seconds = 0;    // the clip's length, 0 when it names none
    double frameRate = 0;  // pictures a second, 0 when it names none
    int width = 0;         // the picture's size
    int height = 0;
  };
  Shape shape() const;

  // Sets up decoders, scaler, resamplers, encoders and the movie's tracks in the part file open
  // on `partFd` (read and written, empty; taken over), and writes the movie's header. Throws
  // ProxyError::unsupported when a track cannot be converted and ProxyError::failed when the
  // header cannot be written.
  void start(int partFd);

  // Where a conversion is, told after each picture handed to the encoder.
  struct Progress {
    std::optional<double> fraction;  // (time - start) / total; none when the clip names no length
    std::int64_t pictures = 0;       // pictures converted so far (the sound goes along with them)
  };

  // Moves every sample from the clip to the movie, sending its progress after each picture.
  // Returns when every track has ended, or soon after `stopped` rises (reads in progress are
  // abandoned). Throws ProxyError::failed on a read or write failure.
  void pump(const std::atomic<bool>& stopped, const std::function<void(const Progress&)>& send);

  // Throws ProxyError::failed when a write into the movie failed along the way.
  void checkWriter() const;

  // Writes the movie's index, forces the file to disk and closes it. Throws ProxyError::failed.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ardentwick
