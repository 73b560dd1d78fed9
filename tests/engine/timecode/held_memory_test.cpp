/*
 * Measures heap use by replacing the global operator new and delete with versions over malloc and
 * free that update shared atomic counters while g_counting is set. mostHeld resets the counters,
 * sets the flag, runs the work and returns the peak; bytesTaken runs through it and reads the
 * total left behind. The counters belong to the whole process, so counts must not nest or overlap:
 * an inner one would reset the outer and switch it off.
 */
#include "tests/engine/timecode/held_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<bool> g_counting = false;
std::atomic<std::int64_t> g_held = 0;
std::atomic<std::int64_t> g_most = 0;
std::atomic<std::int64_t> g_limit = 0;
std::atomic<std::int64_t> g_taken = 0;

}  // namespace

// Replaced for this test program, so that mostHeld can count. The replacements stay out of line:
// inlined into a caller, they would show the optimiser a block from operator new reaching free,
// or one from malloc reaching operator delete, a pair that does not match.
[[gnu::noinline]] void* operator new(std::size_t size) {
  // malloc(0) may return null, which the next line would take for a failure.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    g_taken += static_cast<std::int64_t>(size);
    // Counts the usable size, not the requested one, because release has only the pointer and must
    // subtract the same amount.
    const std::int64_t held = g_held += static_cast<std::int64_t>(malloc_usable_size(block));
    if (held > g_limit.load()) {
      g_held -= static_cast<std::int64_t>(malloc_usable_size(block));
      std::free(block);
      throw std::bad_alloc();
    }
    std::int64_t most = g_most.load();
    // A failed exchange reloads `most`, so the loop ends once this peak is stored or another
    // thread has stored one at least as high.
    while (held > most && !g_most.compare_exchange_weak(most, held)) {
    }
  }
  return block;
}

namespace {

void release(void* block) noexcept {
  if (block != nullptr && g_counting.load(std::memory_order_relaxed)) {
    g_held -= static_cast<std::int64_t>(malloc_usable_size(block));
  }
  std::free(block);
}

}  // namespace

[[gnu::noinline]] void operator delete(void* block) noexcept { release(block); }

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { release(block); }

namespace ardentwick::timecode_testing {

std::int64_t mostHeld(const std::function<void()>& work, std::int64_t limit) {
  g_held = 0;
  g_most = 0;
  g_taken = 0;
  g_limit = limit;
  g_counting = true;
  try {
    work();
  } catch (...) {
    // Counting has to stop on this path too, since a refused allocation leaves `work` as an
    // exception.
    g_counting = false;
    throw;
  }
  g_counting = false;
  return g_most.load();
}

std::int64_t bytesTaken(const std::function<void()>& work) {
  mostHeld(work);
  return g_taken.load();
}

namespace {

TEST(HeldMemory, CountsWhatWorkHoldsAtOnce) {
  const std::int64_t held = mostHeld([] {
    std::vector<char> first(1 << 20);
    asm volatile("" : : "g"(first.data()) : "memory");
    first.clear();
    first.shrink_to_fit();
    std::vector<char> second(2 << 20);
    asm volatile("" : : "g"(second.data()) : "memory");
  });
  // The first 1 MiB is given back before the 2 MiB are taken, so the peak stays under the 3 MiB
  // that both together would need.
  EXPECT_GE(held, 2 << 20);
  EXPECT_LT(held, 3 << 20);
  const std::int64_t taken = bytesTaken([] {
    std::vector<char> grown;
    for (int i = 0; i < 3; ++i) {
      grown.resize(std::size_t{1} << (20 + i));
      asm volatile("" : : "g"(grown.data()) : "memory");
    }
  });
  // Each resize takes a new block: 1 + 2 + 4 = 7 MiB, counted by requested size and so free of
  // malloc's rounding.
  EXPECT_EQ(taken, 7 << 20);
  EXPECT_THROW(mostHeld([] { std::vector<char> big(2 << 20); }, 1 << 20), std::bad_alloc);
}

}  // namespace
}  // namespace ardentwick::timecode_testing
