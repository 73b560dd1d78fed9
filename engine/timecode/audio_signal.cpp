/*
 * Holds a sound signal as whole blocks of 16-bit values, each with its own scale, followed by a
 * short tail of floats. New samples gather in m_tail until settle turns a full tail into a block
 * through newBlock and quantize. The tail stays shorter than a block between calls, so sample i
 * lies in block i / kBlock if that is below m_blockCount, and otherwise in the tail; add, copy and
 * resize all rest on that split. blockRuns and restore carry the blocks' raw bytes out and in,
 * without rounding them again.
 */
#include "engine/timecode/audio_signal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace ardentwick {

namespace {

constexpr float kLargestValue = 32767.0f;

}  // namespace

AudioSignal AudioSignal::of(double sampleRate, std::span<const float> samples) {
  AudioSignal signal(sampleRate);
  signal.add(0, samples);
  return signal;
}

void AudioSignal::quantize(std::span<const float> values, Block& block) {
  // A value that is not finite counts as silence, as it does in the matcher.
  float peak = 0;
  for (float value : values) {
    const float magnitude = std::fabs(value);
    if (magnitude <= std::numeric_limits<float>::max() && magnitude > peak) peak = magnitude;
  }
  block.scale = peak / kLargestValue;
  // A silent block has scale 0; an inverse of 0 keeps its values at 0 without a division by zero.
  const float inverse = block.scale > 0 ? 1.0f / block.scale : 0.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The peak itself may come out a hair above the largest value.
    const float scaled = std::fabs(values[i]) <= std::numeric_limits<float>::max()
                             ? std::clamp(values[i] * inverse, -kLargestValue, kLargestValue)
                             : 0.0f;
    // The cast drops the fraction, so half a step is added away from zero first: with a peak of
    // 1.0, -0.1 scales to about -3276.7, becomes -3277.2 and is held as -3277.
    block.values[i] = static_cast<std::int16_t>(scaled + (scaled >= 0 ? 0.5f : -0.5f));
  }
}

void AudioSignal::dequantize(const Block& block, std::span<float> into) {
  for (std::size_t i = 0; i < into.size(); ++i) {
    into[i] = static_cast<float>(block.values[i]) * block.scale;
  }
}

void AudioSignal::PageFree::operator()(Block* page) const { std::free(page); }

// The block comes back uninitialised: the caller has to fill its scale and all its values. Growing
// moves only the pointers in m_pages, so references to earlier blocks stay valid.
AudioSignal::Block& AudioSignal::newBlock() {
  if (m_blockCount == m_pages.size() * kPageBlocks) {
    void* memory = std::aligned_alloc(kPageBytes, kPageBytes);
    if (memory == nullptr) throw std::bad_alloc();
    // A signal is written once from start to end: huge pages spare a fault per 4 KiB.
    ::madvise(memory, kPageBytes, MADV_HUGEPAGE);
    m_pages.emplace_back(static_cast<Block*>(memory));
  }
  return block(m_blockCount++);
}

void AudioSignal::settle() {
  if (m_tail.size() < kBlock) return;
  // The tail must be exactly one block long here, since clearing it would drop samples beyond
  // that; the loops that fill it stop at kBlock.
  quantize(std::span<const float>(m_tail).first(kBlock), newBlock());
  m_tail.clear();
}

// With one whole block held, 200 samples at position 4000 go 96 into that block and 104 into the
// tail. Empty `samples` change nothing, even when `position` lies past the end.
void AudioSignal::add(std::size_t position, std::span<const float> samples) {
  const std::size_t settled = m_blockCount * kBlock;
  std::size_t done = 0;
  // The part that falls on whole blocks: each block taken back to floats, added to, and held
  // again.
  std::array<float, kBlock> values;
  while (done < samples.size() && position + done < settled) {
    const std::size_t at = position + done;
    Block& whole = block(at / kBlock);
    const std::size_t from = at % kBlock;
    const std::size_t count = std::min(kBlock - from, samples.size() - done);
    // The whole block is redone even for a few samples, since a new peak changes the scale that
    // all its values share.
    dequantize(whole, values);
    for (std::size_t i = 0; i < count; ++i) values[from + i] += samples[done + i];
    quantize(values, whole);
    done += count;
  }
  // The rest falls on the tail, or past it: silence up to where it starts, then its samples,
  // a block at a time.
  while (done < samples.size()) {
    const std::size_t at = position + done - m_blockCount * kBlock;
    if (m_tail.capacity() < kBlock) m_tail.reserve(kBlock);
    // A gap is filled block by block: on an empty signal, position 10000 settles two silent blocks
    // and leaves `at` at 1808.
    if (at >= kBlock) {
      m_tail.resize(kBlock, 0.0f);
      settle();
      continue;
    }
    const std::size_t count = std::min(kBlock - at, samples.size() - done);
    if (m_tail.size() < at) m_tail.resize(at, 0.0f);
    // With 100 samples in the tail, `at` 60 and a count of 80, 40 samples are summed into the tail
    // and 40 are appended.
    const std::size_t overlap = std::min(count, m_tail.size() - at);
    for (std::size_t i = 0; i < overlap; ++i) m_tail[at + i] += samples[done + i];
    m_tail.insert(m_tail.end(), samples.begin() + static_cast<std::ptrdiff_t>(done + overlap),
                  samples.begin() + static_cast<std::ptrdiff_t>(done + count));
    done += count;
    settle();
  }
}

void AudioSignal::resize(std::size_t length) {
  if (length >= m_blockCount * kBlock) {
    while (length - m_blockCount * kBlock >= kBlock) {
      m_tail.resize(kBlock, 0.0f);
      settle();
    }
    m_tail.resize(length - m_blockCount * kBlock, 0.0f);
    return;
  }
  // The cut falls inside a whole block: the blocks before it stay, what is kept of it becomes
  // the tail again.
  const std::size_t kept = length % kBlock;
  std::vector<float> tail(kept);
  // Cutting three blocks to 10000 samples keeps blocks 0 and 1 and turns 1808 samples of block 2
  // into the tail. They are read out before m_pages shrinks, as that may free the page they are
  // in.
  if (kept > 0) dequantize(block(length / kBlock), tail);
  m_blockCount = length / kBlock;
  m_pages.resize((m_blockCount + kPageBlocks - 1) / kPageBlocks);
  m_tail = std::move(tail);
}

std::size_t AudioSignal::copy(std::size_t first, std::span<float> into) const {
  // A start at or past the end gives 0, which also keeps size() - first from wrapping.
  const std::size_t count = first < size() ? std::min(into.size(), size() - first) : 0;
  const std::size_t settled = m_blockCount * kBlock;
  std::size_t done = 0;
  while (done < count && first + done < settled) {
    const std::size_t at = first + done;
    const Block& whole = block(at / kBlock);
    const std::size_t from = at % kBlock;
    const std::size_t take = std::min(kBlock - from, count - done);
    for (std::size_t i = 0; i < take; ++i) {
      into[done + i] = static_cast<float>(whole.values[from + i]) * whole.scale;
    }
    done += take;
  }
  for (; done < count; ++done) into[done] = m_tail[first + done - settled];
  return count;
}

std::vector<float> AudioSignal::floats() const {
  std::vector<float> all(size());
  copy(0, all);
  return all;
}

// Defined outside the class because Block is declared further down in it than this member.
const std::size_t AudioSignal::kBlockBytes = sizeof(AudioSignal::Block);

std::vector<std::span<const std::byte>> AudioSignal::blockRuns() const {
  std::vector<std::span<const std::byte>> runs;
  for (std::size_t first = 0; first < m_blockCount; first += kPageBlocks) {
    const std::size_t count = std::min(kPageBlocks, m_blockCount - first);
    runs.emplace_back(reinterpret_cast<const std::byte*>(&block(first)), count * kBlockBytes);
  }
  return runs;
}

AudioSignal AudioSignal::restore(double sampleRate, std::size_t blocks,
                                 const std::function<void(std::span<std::byte> run)>& fill,
                                 std::span<const float> tail) {
  AudioSignal signal(sampleRate);
  signal.reserve(blocks * kBlock);
  while (signal.m_blockCount < blocks) {
    const std::size_t first = signal.m_blockCount;
    const std::size_t count = std::min(kPageBlocks, blocks - first);
    // The blocks of one page follow each other in memory.
    Block& start = signal.newBlock();
    // newBlock counted one block; claiming the rest of the page here keeps the next `first` a
    // multiple of kPageBlocks, so that the next newBlock takes a fresh page.
    signal.m_blockCount = first + count;
    fill({reinterpret_cast<std::byte*>(&start), count * kBlockBytes});
  }
  signal.m_tail.assign(tail.begin(), tail.end());
  signal.settle();
  return signal;
}

// Compares the blocks exactly as they are held, so signals built up by different calls of add can
// differ by rounding alone.
bool operator==(const AudioSignal& left, const AudioSignal& right) {
  if (left.m_sampleRate != right.m_sampleRate || left.m_tail != right.m_tail ||
      left.m_blockCount != right.m_blockCount) {
    return false;
  }
  for (std::size_t i = 0; i < left.m_blockCount; ++i) {
    const AudioSignal::Block& a = left.block(i);
    const AudioSignal::Block& b = right.block(i);
    if (a.scale != b.scale || a.values != b.values) return false;
  }
  return true;
}

}  // namespace ardentwick
