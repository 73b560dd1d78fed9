#include "engine/media/byte_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ardentwick {
namespace {

// A file in memory that counts its reads and can be made to fail them.
class CountedBytes : public ByteSource {
 public:
  explicit CountedBytes(std::size_t size) : m_bytes(size) {
    for (std::size_t i = 0; i < size; ++i) m_bytes[i] = static_cast<char>(i * 7);
  }
  std::uint64_t size() const override { return m_bytes.size(); }
  std::optional<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) override {
    ++reads;
    bytesRead += into.size();
    if (failing) return std::nullopt;
    if (offset >= m_bytes.size()) return 0;
    const std::size_t count = std::min<std::size_t>(into.size(), m_bytes.size() - offset);
    std::memcpy(into.data(), m_bytes.data() + offset, count);
    return count;
  }
  char at(std::size_t offset) const { return m_bytes[offset]; }

  int reads = 0;
  std::size_t bytesRead = 0;
  bool failing = false;

 private:
  std::vector<char> m_bytes;
};

// A walk over a million 8-byte headers takes a few hundred reads; one that jumps from header to
// header reads little more than the headers.
TEST(BufferedBytes, WindowGrowsWhileReadsFollowOneAnother) {
  CountedBytes file(8 << 20);
  BufferedBytes bytes(file);
  for (std::uint64_t at = 0; at + 8 <= file.size(); at += 8) {
    std::optional<std::span<const std::byte>> header = bytes.at(at, 8, file.size());
    ASSERT_TRUE(header);
    ASSERT_EQ(header->size(), 8u);
    ASSERT_EQ(static_cast<char>((*header)[3]), file.at(at + 3));
  }
  EXPECT_LT(file.reads, 200);

  CountedBytes sparse(64 << 20);
  BufferedBytes jumps(sparse);
  for (std::uint64_t at = 0; at + 8 <= sparse.size(); at += 1 << 20) {
    ASSERT_EQ(jumps.at(at, 8, sparse.size())->size(), 8u);
  }
  EXPECT_EQ(sparse.reads, 64);
  EXPECT_LE(sparse.bytesRead, 64u * 64);
}

TEST(BufferedBytes, NeverReadsPastTheLimitOrTheFile) {
  CountedBytes file(1000);
  BufferedBytes bytes(file);
  EXPECT_EQ(bytes.at(990, 16, 2000)->size(), 10u);
  EXPECT_EQ(bytes.at(100, 16, 104)->size(), 4u);
  EXPECT_TRUE(bytes.at(104, 16, 104)->empty());
  EXPECT_TRUE(bytes.at(1000, 16, 2000)->empty());
  EXPECT_EQ(bytes.at(0, 1 << 20, 1000)->size(), 1000u);
  BufferedBytes failing(file);
  file.failing = true;
  EXPECT_FALSE(failing.at(500, 8, 1000));
}

}  // namespace
}  // namespace ardentwick
