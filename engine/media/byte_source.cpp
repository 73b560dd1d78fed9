/*
 * Reads byte ranges from a descriptor, and serves small reads from a window kept in memory. A
 * request the window covers whole costs no read; any other replaces the window with one starting
 * at the requested offset.
 */
#include "engine/media/byte_source.h"

#include <algorithm>

#include "engine/platform/files.h"

namespace ardentwick {

std::optional<std::size_t> DescriptorBytes::read(std::uint64_t offset, std::span<std::byte> into) {
  // Also keeps m_size - offset below from wrapping around.
  if (offset >= m_size) return 0;
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), m_size - offset));
  return files::preadFully(m_fd, into.data(), count, offset, m_calls);
}

std::optional<std::span<const std::byte>> BufferedBytes::at(std::uint64_t offset, std::size_t count,
                                                            std::uint64_t limit) {
  limit = std::min(limit, m_source.size());
  if (offset >= limit) return std::span<const std::byte>();
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::min(count, kLargestRead), limit - offset));
  if (offset >= m_start && offset - m_start + wanted <= m_bytes.size()) {
    return std::span<const std::byte>(m_bytes).subspan(offset - m_start, wanted);
  }
  // A read that starts where the window ended, or just past it, is part of a walk: the next
  // window is larger. Any other read starts small again.
  const std::uint64_t end = m_start + m_bytes.size();
  // With bytes 0 to 63 held and a window of 64, a read at 100 follows and doubles it to 128; one
  // at 128 is too far and starts at 64.
  const bool following = !m_bytes.empty() && offset >= end && offset - end < m_window;
  m_window = following ? std::min(m_window * 2, kLargestRead) : kSmallestWindow;
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max(m_window, wanted), limit - offset));
  m_bytes.resize(length);
  std::optional<std::size_t> got = m_source.read(offset, m_bytes);
  if (!got) {
    // The buffer was already resized for the failed read, so its contents must not pass for file
    // bytes.
    m_bytes.clear();
    return std::nullopt;
  }
  m_bytes.resize(*got);
  m_start = offset;
  return std::span<const std::byte>(m_bytes).first(std::min(wanted, *got));
}

}  // namespace ardentwick
