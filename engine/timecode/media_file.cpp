/*
 * Opens a regular file once and serves positional reads from it, each clamped to the length taken
 * at open.
 */
#include "engine/timecode/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace ardentwick {

std::optional<MediaFile> MediaFile::open(const std::filesystem::path& path, FileCalls& calls) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat can reject
  // it.
  int opened = calls.open(path.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return std::nullopt;
  UniqueFd fd(opened, calls);
  struct stat info {};
  if (calls.fstat(opened, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  // Only a pointer to calls is kept, so it must outlive the returned object.
  return MediaFile(std::move(fd), calls, static_cast<std::uint64_t>(info.st_size));
}

std::optional<std::vector<std::byte>> MediaFile::read(std::uint64_t offset,
                                                      std::uint64_t count) const {
  if (offset >= m_size) return std::vector<std::byte>();
  // Never more than the file holds, so a size read from the file cannot make a huge buffer.
  std::vector<std::byte> bytes(static_cast<size_t>(std::min(count, m_size - offset)));
  std::optional<size_t> done =
      files::preadFully(m_fd.get(), bytes.data(), bytes.size(), offset, *m_calls);
  if (!done) return std::nullopt;
  // Drops the zero-filled tail when fewer bytes arrived than were asked for.
  bytes.resize(*done);
  return bytes;
}

std::optional<std::size_t> MediaFile::read(std::uint64_t offset, std::span<std::byte> into) {
  // Also keeps the subtraction below from wrapping: size 100, offset 90 and a 50-byte span ask for
  // 10 bytes.
  if (offset >= m_size) return 0;
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), m_size - offset));
  return files::preadFully(m_fd.get(), into.data(), count, offset, *m_calls);
}

}  // namespace ardentwick
