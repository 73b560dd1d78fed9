#include "engine/copy/direct_output.h"

#include <fcntl.h>

#include <cerrno>

namespace ardentwick {

namespace {

bool syncRangeUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE;
}

bool clearDirect(DirectOutput& output, FileCalls& calls) {
  if (!clearDirect(output.fd.get(), calls)) return false;
  output.direct = false;
  return true;
}

// Starts write-back of what was just written and waits for the chunk before, then drops it
// from the cache, so that a buffered copy never piles up into one big flush. A failure here
// consumes the file's error report, so it fails the copy now.
bool streamOut(DirectOutput& output, off_t offset, off_t length, FileCalls& calls) {
  int fd = output.fd.get();
  int result = calls.syncFileRange(fd, offset, length, SYNC_FILE_RANGE_WRITE);
  if (result < 0 && !syncRangeUnsupported(-result)) return false;
  if (output.pendingLength > 0) {
    result = calls.syncFileRange(
        fd, output.pendingOffset, output.pendingLength,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    if (result < 0 && !syncRangeUnsupported(-result)) return false;
    calls.fadvise(fd, output.pendingOffset, output.pendingLength, POSIX_FADV_DONTNEED);
  }
  output.pendingOffset = offset;
  output.pendingLength = length;
  return true;
}

}  // namespace

bool clearDirect(int fd, FileCalls& calls) {
  int flags = calls.getFlags(fd);
  return flags >= 0 && calls.setFlags(fd, flags & ~O_DIRECT) == 0;
}

// Writes bytes at the output's end with pwrite: directly to the drive while the offset and
// length stay aligned, the rest (a file's last bytes) after clearing O_DIRECT.
bool writeAt(DirectOutput& output, const std::byte* data, std::size_t length, FileCalls& calls) {
  std::size_t done = 0;
  if (output.direct) {
    std::size_t aligned = output.offset % static_cast<off_t>(kDirectUnit) == 0
                              ? length / kDirectUnit * kDirectUnit
                              : 0;
    while (done < aligned) {
      ssize_t written = calls.pwrite(output.fd.get(), data + done, aligned - done,
                                     output.offset + static_cast<off_t>(done));
      if (written == -EINVAL) {
        // The file system opened the file for direct writes but refuses them.
        if (!clearDirect(output, calls)) return false;
        output.streamed = true;
        break;
      }
      if (written <= 0) return false;
      done += static_cast<std::size_t>(written);
      if (done % kDirectUnit != 0) break;  // a short write left an unaligned rest
    }
    if (done < length && output.direct && !clearDirect(output, calls)) return false;
  }
  std::size_t bufferedFrom = done;
  while (done < length) {
    ssize_t written = calls.pwrite(output.fd.get(), data + done, length - done,
                                   output.offset + static_cast<off_t>(done));
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  off_t start = output.offset + static_cast<off_t>(bufferedFrom);
  output.offset += static_cast<off_t>(length);
  if (output.streamed && bufferedFrom < length &&
      !streamOut(output, start, static_cast<off_t>(length - bufferedFrom), calls)) {
    return false;
  }
  return true;
}

// Takes the outcome of a batched write of the first `written` bytes of a chunk, then writes
// what is left of it. False when the copy failed.
bool completeChunk(DirectOutput& output, ssize_t written, bool wasDirect, const std::byte* data,
                   std::size_t length, FileCalls& calls) {
  if (written == -EINVAL && wasDirect) {
    // The file system opened the file for direct writes but refuses them.
    if (!clearDirect(output, calls)) return false;
    output.streamed = true;
    written = 0;
  }
  if (written < 0) return false;
  off_t start = output.offset;
  output.offset += written;
  if (!wasDirect && output.streamed && written > 0 && !streamOut(output, start, written, calls)) {
    return false;
  }
  std::size_t done = static_cast<std::size_t>(written);
  return writeAt(output, data + done, length - done, calls);
}

}  // namespace ardentwick
