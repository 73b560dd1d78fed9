#pragma once

#include <cstddef>
#include <memory>

namespace ardentwick {

// A byte buffer whose start and size are multiples of kAlignment, so that reads and writes
// from it may bypass the page cache (O_DIRECT). From 2 MiB on it starts on a huge-page
// boundary and is advised to be backed by huge pages.
class AlignedBuffer {
 public:
  static constexpr std::size_t kAlignment = 16384;

  // At least `size` bytes, rounded up to the alignment (and never empty).
  explicit AlignedBuffer(std::size_t size);

  std::byte* data() const noexcept { return m_data.get(); }
  std::size_t size() const noexcept { return m_size; }

  static std::size_t roundUp(std::size_t size) noexcept;
  static std::size_t roundDown(std::size_t size) noexcept { return size / kAlignment * kAlignment; }

 private:
  struct Free {
    void operator()(std::byte* data) const noexcept;
  };

  std::unique_ptr<std::byte[], Free> m_data;
  std::size_t m_size;
};

}  // namespace ardentwick
