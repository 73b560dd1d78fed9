#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/proxies/proxy_ffmpeg.h"

namespace ardentwick {

// One of the two files of a proxy conversion, the clip or the part file, read or written
// through its own descriptor. `error` keeps the errno of the first failed call, which is what
// the user is told.
struct ProxyFile {
  int fd = -1;
  int error = 0;
  std::int64_t size = -1;  // the clip's size, for the completeness check
  const std::atomic<bool>* stopped = nullptr;

  ProxyFile() = default;
  ~ProxyFile();
  ProxyFile(const ProxyFile&) = delete;
  ProxyFile& operator=(const ProxyFile&) = delete;

  // An I/O context over this file, reading or writing. A stop abandons a read at once.
  proxy_ffmpeg::Io io(bool write);

  // The interrupt callback of a demuxer reading this file (`opaque` is the file): 1 once
  // `stopped` has risen.
  static int interruptWhenStopped(void* opaque);

  // The text a user is told for a failed FFmpeg call: the system's text of the errno this file
  // saw first, or of a system error FFmpeg returned; otherwise the given sentence.
  std::string describe(int result, const char* fallback) const;
};

}  // namespace ardentwick
