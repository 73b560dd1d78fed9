#include "engine/timecode/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace ardentwick {

std::optional<MediaFile> MediaFile::open(const std::filesystem::path& path, FileCalls& calls) {
  int opened = calls.open(path.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return std::nullopt;
  UniqueFd fd(opened, calls);
  struct stat info {};
  if (calls.fstat(opened, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  return MediaFile(std::move(fd), calls, static_cast<std::uint64_t>(info.st_size));
}

std::optional<std::vector<std::byte>> MediaFile::read(std::uint64_t offset,
                                                      std::uint64_t count) const {
  constexpr auto kLastOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset >= m_size) return std::vector<std::byte>();
  // Never more than the file holds, so a size read from the file cannot make a huge buffer.
  std::vector<std::byte> bytes(static_cast<size_t>(std::min(count, m_size - offset)));
  size_t done = 0;
  while (done < bytes.size()) {
    if (offset + done > kLastOffset) return std::nullopt;
    ssize_t got = m_calls->pread(m_fd.get(), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace ardentwick
