#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace ardentwick {

// One signal of a file's sound, kept for matching. Samples are held in 16 bits, in blocks of
// kBlock samples that each carry their own scale, so quiet passages keep their detail: half the
// memory of 32-bit floats, and finer than the matcher's envelopes (a mean of eight samples a
// millisecond) can tell. The last, unfinished block stays in floats until it is whole.
class AudioSignal {
 public:
  static constexpr std::size_t kBlock = 4096;

  AudioSignal() = default;
  explicit AudioSignal(double sampleRate) : m_sampleRate(sampleRate) {}
  AudioSignal(AudioSignal&&) noexcept = default;
  AudioSignal& operator=(AudioSignal&&) noexcept = default;
  // The samples as a signal holds them.
  static AudioSignal of(double sampleRate, std::span<const float> samples);

  double sampleRate() const { return m_sampleRate; }
  std::size_t size() const { return m_blockCount * kBlock + m_tail.size(); }
  bool empty() const { return size() == 0; }
  // The memory its samples take, in bytes.
  std::size_t bytes() const { return m_blockCount * sizeof(Block) + m_tail.size() * sizeof(float); }

  // Samples from `first` on, into `into`: how many there were (fewer at the end).
  std::size_t copy(std::size_t first, std::span<float> into) const;
  std::vector<float> floats() const;

  // Adds `samples` to the signal from `position` on, extending it with silence where it is
  // shorter.
  void add(std::size_t position, std::span<const float> samples);
  // Cuts the signal, or extends it with silence, to `length` samples.
  void resize(std::size_t length);
  // Room for the blocks of `samples` samples, taken once instead of by growing.
  void reserve(std::size_t samples) { m_pages.reserve(samples / (kBlock * kPageBlocks) + 1); }

  // The whole blocks as they are held, for handing a signal to another process unchanged:
  // kBlockBytes bytes each, in order, then the tail as floats.
  static const std::size_t kBlockBytes;
  std::size_t blockCount() const { return m_blockCount; }
  std::span<const float> tail() const { return m_tail; }
  // The whole blocks' memory, in runs that follow each other (one run a page).
  std::vector<std::span<const std::byte>> blockRuns() const;
  // A signal of `blocks` whole blocks, their memory filled by `fill` run after run (each run
  // kBlockBytes bytes a block, as blockRuns gave them), followed by `tail` (fewer than kBlock
  // samples).
  static AudioSignal restore(double sampleRate, std::size_t blocks,
                             const std::function<void(std::span<std::byte> run)>& fill,
                             std::span<const float> tail);

  friend bool operator==(const AudioSignal& left, const AudioSignal& right);

 private:
  struct Block {
    float scale;
    std::array<std::int16_t, kBlock> values;
  };
  // Blocks are taken a page of 2 MiB at a time, so that growing costs few allocations and,
  // where the system takes the hint, few page faults.
  static constexpr std::size_t kPageBytes = 2 * 1024 * 1024;
  static constexpr std::size_t kPageBlocks = kPageBytes / sizeof(Block);
  struct PageFree {
    void operator()(Block* page) const;
  };
  using Page = std::unique_ptr<Block[], PageFree>;

  Block& block(std::size_t index) { return m_pages[index / kPageBlocks][index % kPageBlocks]; }
  const Block& block(std::size_t index) const {
    return m_pages[index / kPageBlocks][index % kPageBlocks];
  }
  Block& newBlock();

  // Holds a block's values in 16 bits.
  static void quantize(std::span<const float> values, Block& block);
  static void dequantize(const Block& block, std::span<float> into);
  // Moves the tail into a block once it is whole.
  void settle();

  double m_sampleRate = 0;
  std::vector<Page> m_pages;
  std::size_t m_blockCount = 0;
  std::vector<float> m_tail;  // after the whole blocks, fewer than kBlock
};

}  // namespace ardentwick
