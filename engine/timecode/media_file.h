#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/media/byte_source.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"

namespace ardentwick {

// A media file the byte readers read pieces of, through the FileCalls seam. Opened without
// blocking and only when it is a regular file, so a FIFO or device named like a clip can never
// hang a reader. Closed on destruction; a failing close is ignored.
class MediaFile : public ByteSource {
 public:
  // Nothing when the file cannot be opened or is not a regular file.
  static std::optional<MediaFile> open(const std::filesystem::path& path,
                                       FileCalls& calls = systemFileCalls());

  // The length when it was opened.
  std::uint64_t size() const noexcept override { return m_size; }

  // Up to `count` bytes from `offset`: fewer where the file ends, none past its end. Nothing
  // when a read fails.
  std::optional<std::vector<std::byte>> read(std::uint64_t offset, std::uint64_t count) const;
  // The same into `into`, for the buffered walks (BufferedBytes).
  std::optional<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) override;

 private:
  MediaFile(UniqueFd fd, FileCalls& calls, std::uint64_t size)
      : m_fd(std::move(fd)), m_calls(&calls), m_size(size) {}

  UniqueFd m_fd;
  FileCalls* m_calls;
  std::uint64_t m_size;
};

}  // namespace ardentwick
