#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/platform/file_calls.h"

namespace ardentwick {

// A file's bytes at any offset, through whatever reads the file: a descriptor through the
// file-call seam, or the reader FFmpeg is given.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The file's length.
  virtual std::uint64_t size() const = 0;
  // Up to into.size() bytes at `offset`: fewer only where the file ends. Nothing when the read
  // fails.
  virtual std::optional<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) = 0;
};

// An open descriptor read through the file-call seam, as long as it was when looked at.
class DescriptorBytes : public ByteSource {
 public:
  DescriptorBytes(int fd, std::uint64_t size, FileCalls& calls = systemFileCalls())
      : m_fd(fd), m_size(size), m_calls(calls) {}
  std::uint64_t size() const override { return m_size; }
  std::optional<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) override;

 private:
  int m_fd;
  std::uint64_t m_size;
  FileCalls& m_calls;
};

// Small reads at nearby offsets (the headers of boxes and chunks, entries of a table) served
// from one window of the file. The window starts small and doubles while reads follow one
// another, so a walk over a million headers costs a few hundred reads, while one that jumps
// from header to header reads little more than the headers.
class BufferedBytes {
 public:
  // The most bytes one call hands out, and the largest window.
  static constexpr std::size_t kLargestRead = 64 * 1024;

  explicit BufferedBytes(ByteSource& source) : m_source(source) {}

  std::uint64_t size() const { return m_source.size(); }

  // Up to `count` bytes at `offset` (at most kLargestRead), never reading at or past `limit`
  // (the end of what is being walked) nor the file's end: fewer there, none at or past them. A
  // view valid until the next call; nothing when a read fails.
  std::optional<std::span<const std::byte>> at(std::uint64_t offset, std::size_t count,
                                               std::uint64_t limit);

 private:
  static constexpr std::size_t kSmallestWindow = 64;

  ByteSource& m_source;
  std::vector<std::byte> m_bytes;
  std::uint64_t m_start = 0;  // where m_bytes begins in the file
  std::size_t m_window = kSmallestWindow;
};

}  // namespace ardentwick
