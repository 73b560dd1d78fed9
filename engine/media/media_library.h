#pragma once

#include <cstddef>

namespace ardentwick::MediaLibrary {

// The largest single block FFmpeg may allocate: far more than any real header or decoded
// picture needs (a 12K 16-bit plane is about 160 MB), far less than the hundreds of megabytes
// that a few forged header bytes can ask for.
inline constexpr std::size_t kLargestAllocation = 256 * 1024 * 1024;

// Sets FFmpeg up for the whole program, once, before its first use by any reader: silent (a
// stranger's malformed file must not fill standard error) and with its allocations capped.
// Safe from any thread.
void prepare();

}  // namespace ardentwick::MediaLibrary
