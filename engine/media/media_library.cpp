/*
 * Applies FFmpeg's process-wide log level and allocation cap; concurrent callers wait until the
 * first has set both.
 */
#include "engine/media/media_library.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <mutex>

namespace ardentwick::MediaLibrary {

void prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kLargestAllocation);
  });
}

}  // namespace ardentwick::MediaLibrary
