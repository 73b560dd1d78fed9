#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"

namespace ardentwick {

// Direct writes go in multiples of this; a file's unaligned tail is written through the
// cache. Every common drive's logical block divides it.
inline constexpr std::size_t kDirectUnit = 4096;

// One part file being written: with O_DIRECT while the file system takes it, else through the
// cache, written back and dropped as it goes so that a buffered copy never piles up into one
// big flush.
struct DirectOutput {
  int index;  // the destination
  UniqueFd fd;
  std::string part;
  std::string finalPath;
  bool direct;    // O_DIRECT is set on the descriptor
  bool streamed;  // the file system refused O_DIRECT: written back and dropped as it goes
  off_t offset = 0;
  off_t pendingOffset = 0;
  off_t pendingLength = 0;
};

// Clears O_DIRECT on a descriptor; false when it cannot be.
bool clearDirect(int fd, FileCalls& calls);

// Writes bytes at the output's end with pwrite: directly to the drive while the offset and
// length stay aligned, the rest (a file's last bytes) after clearing O_DIRECT. False when the
// copy failed.
bool writeAt(DirectOutput& output, const std::byte* data, std::size_t length, FileCalls& calls);

// Takes the outcome of a batched write of the first `written` bytes of a chunk (`wasDirect`:
// O_DIRECT was set when it was issued), then writes what is left of it. False when the copy
// failed.
bool completeChunk(DirectOutput& output, ssize_t written, bool wasDirect, const std::byte* data,
                   std::size_t length, FileCalls& calls);

}  // namespace ardentwick
