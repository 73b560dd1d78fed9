#include "engine/copy/aligned_buffer.h"

#include <cstdlib>
#include <new>

namespace ardentwick {

std::size_t AlignedBuffer::roundUp(std::size_t size) noexcept {
  if (size == 0) return kAlignment;
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}

AlignedBuffer::AlignedBuffer(std::size_t size) : m_size(roundUp(size)) {
  void* memory = std::aligned_alloc(kAlignment, m_size);
  if (memory == nullptr) throw std::bad_alloc();
  m_data.reset(static_cast<std::byte*>(memory));
}

void AlignedBuffer::Free::operator()(std::byte* data) const noexcept { std::free(data); }

}  // namespace ardentwick
