/*
 * Lets FFmpeg read, write and seek through a plain descriptor by way of three callbacks that get
 * the ProxyFile as their opaque pointer. That file must therefore outlive the I/O context made
 * from it and stay at its address. Reads and writes record their first errno in it, because FFmpeg
 * may later return a vaguer code, and describe prefers that record.
 */
#include "engine/proxies/proxy_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ardentwick {

namespace {

constexpr int kIoBufferSize = 256 * 1024;

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* file = static_cast<ProxyFile*>(opaque);
  // A stop abandons the read: the demuxer returns at once instead of finishing its sample.
  if (file->stopped != nullptr && file->stopped->load(std::memory_order_relaxed)) {
    return AVERROR_EXIT;
  }
  while (true) {
    ssize_t got = ::read(file->fd, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    // A return of 0 does not mean the end to FFmpeg; it needs the EOF code.
    if (got == 0) return AVERROR_EOF;
    if (errno == EINTR) continue;
    if (file->error == 0) file->error = errno;
    return AVERROR(errno);
  }
}

int writePacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* file = static_cast<ProxyFile*>(opaque);
  int left = size;
  // write may take fewer bytes than asked: if 100 of 256 KiB go out, the loop sends the other 156.
  while (left > 0) {
    ssize_t put = ::write(file->fd, buffer, static_cast<size_t>(left));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (file->error == 0) file->error = errno;
      return AVERROR(errno);
    }
    buffer += put;
    left -= static_cast<int>(put);
  }
  return size;
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
  auto* file = static_cast<ProxyFile*>(opaque);
  // A question about the size, which must not move the position.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(file->fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  // AVSEEK_FORCE is FFmpeg's own flag and would make whence invalid for lseek.
  off_t position = ::lseek(file->fd, offset, whence & ~AVSEEK_FORCE);
  if (position < 0) return AVERROR(errno);
  return position;
}

}  // namespace

ProxyFile::~ProxyFile() {
  if (fd >= 0) ::close(fd);
}

proxy_ffmpeg::Io ProxyFile::io(bool write) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) throw std::bad_alloc();
  AVIOContext* context =
      avio_alloc_context(buffer, kIoBufferSize, write ? 1 : 0, this, write ? nullptr : readPacket,
                         write ? writePacket : nullptr, seekFile);
  if (context == nullptr) {
    // Without a context no handle owns the buffer yet.
    av_free(buffer);
    throw std::bad_alloc();
  }
  return proxy_ffmpeg::Io(context);
}

int ProxyFile::interruptWhenStopped(void* opaque) {
  auto* file = static_cast<ProxyFile*>(opaque);
  return file->stopped != nullptr && file->stopped->load(std::memory_order_relaxed) ? 1 : 0;
}

std::string ProxyFile::describe(int result, const char* fallback) const {
  if (error != 0) return std::strerror(error);
  // AVERROR negates an errno, so -ENOSPC becomes the system's text for a full disk. FFmpeg's own
  // codes, such as AVERROR_EOF, lie far below -4096 and get the fallback.
  if (result < 0 && result > -4096) return std::strerror(-result);
  return fallback;
}

}  // namespace ardentwick
