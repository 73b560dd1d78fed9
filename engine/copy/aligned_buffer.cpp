#include "engine/copy/aligned_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace ardentwick {

namespace {
// A buffer of this size or more starts on a huge-page boundary and asks for huge pages: the
// kernel then cuts a direct read or write from it into fewer, larger device requests.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
}  // namespace

std::size_t AlignedBuffer::roundUp(std::size_t size) noexcept {
  if (size == 0) return kAlignment;
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}

AlignedBuffer::AlignedBuffer(std::size_t size) : m_size(roundUp(size)) {
  bool huge = m_size >= kHugePage;
  // aligned_alloc wants a size that is a multiple of the alignment.
  std::size_t allocated = huge ? (m_size + kHugePage - 1) / kHugePage * kHugePage : m_size;
  void* memory = std::aligned_alloc(huge ? kHugePage : kAlignment, allocated);
  if (memory == nullptr) throw std::bad_alloc();
  // Advice only: where huge pages are refused or switched off, small pages do.
  if (huge) ::madvise(memory, allocated, MADV_HUGEPAGE);
  m_data.reset(static_cast<std::byte*>(memory));
}

void AlignedBuffer::Free::operator()(std::byte* data) const noexcept { std::free(data); }

}  // namespace ardentwick
