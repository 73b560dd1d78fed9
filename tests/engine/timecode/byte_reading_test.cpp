/*
 * Pins how numbers and four-character codes are read from a byte span at a signed offset. Each
 * test builds its bytes in memory and checks the optional that comes back: a value when the whole
 * field lies inside the span, nullopt otherwise. Extreme offsets and widths stand beside plain
 * ones, so the bounds check has to hold without wrapping around.
 */
#include "engine/timecode/byte_reading.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace ardentwick {
namespace {

// Takes ints because std::byte has no implicit conversion from them; characters and values such as
// 0xFF can then share a list.
std::vector<std::byte> bytesOf(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int value : values) bytes.push_back(static_cast<std::byte>(value));
  return bytes;
}

TEST(ByteReading, FourCharacterCodes) {
  const std::vector<std::byte> riff = bytesOf({'R', 'I', 'F', 'F'});
  EXPECT_EQ(ByteReading::fourCC(riff, 0), "RIFF");
  EXPECT_EQ(ByteReading::fourCC(riff, 1), std::nullopt);
  EXPECT_EQ(ByteReading::fourCC(riff, -1), std::nullopt);
  EXPECT_EQ(ByteReading::fourCC({}, 0), std::nullopt);
  // Adding 4 to this offset would overflow a signed 64-bit integer, so a plain sum cannot serve as
  // the bounds check.
  EXPECT_EQ(ByteReading::fourCC(riff, std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(ByteReading::fourCC(riff, std::numeric_limits<std::int64_t>::min()), std::nullopt);

  // A byte that is not ASCII becomes U+FFFD and never equals an ASCII code.
  std::optional<std::string> code = ByteReading::fourCC(bytesOf({0xA9, 'x', 'y', 'z'}), 0);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "\xEF\xBF\xBDxyz");
}

TEST(ByteReading, UnsignedNumbers) {
  struct Case {
    std::vector<std::byte> bytes;
    std::int64_t offset;
    std::int64_t width;
    bool bigEndian;
    std::optional<std::uint64_t> value;
  };
  const std::vector<std::byte> eight = bytesOf({1, 2, 3, 4, 5, 6, 7, 8});
  const std::vector<std::byte> ones = bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // Width 0 reads nothing: at offset 8, the very end, it gives 0, while offset 9 is already
  // outside. In the nine-byte case the eight bytes after 0xAA shift it out at the top, 8 x 8 = 64
  // bits.
  const std::vector<Case> cases = {
      {bytesOf({1, 2}), 0, 2, false, 0x0201},
      {bytesOf({1, 2}), 0, 2, true, 0x0102},
      {eight, 4, 4, true, 0x05060708},
      {eight, 4, 4, false, 0x08070605},
      {eight, 5, 4, true, std::nullopt},
      {eight, -1, 4, true, std::nullopt},
      {eight, 0, 8, false, 0x0807060504030201},
      {ones, 0, 8, true, std::numeric_limits<std::uint64_t>::max()},
      {eight, 8, 0, true, 0},
      {eight, 9, 0, true, std::nullopt},
      {eight, 0, -1, true, std::nullopt},
      {eight, 0, std::numeric_limits<std::int64_t>::max(), true, std::nullopt},
      {eight, std::numeric_limits<std::int64_t>::max(), 4, true, std::nullopt},
      // Wider than eight bytes: the last eight folded in.
      {bytesOf({0xAA, 1, 2, 3, 4, 5, 6, 7, 8}), 0, 9, true, 0x0102030405060708},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(ByteReading::uint(c.bytes, c.offset, c.width, c.bigEndian), c.value) << "case " << i;
  }
}

TEST(ByteReading, OffsetsCountFromTheSubrange) {
  std::vector<std::byte> large(200);
  large[100] = std::byte{0x12};
  large[101] = std::byte{0x34};
  large[102] = std::byte{'m'};
  large[103] = std::byte{'o'};
  large[104] = std::byte{'o'};
  large[105] = std::byte{'v'};
  std::span<const std::byte> window = std::span<const std::byte>(large).subspan(100, 6);
  EXPECT_EQ(ByteReading::uint(window, 0, 2, true), 0x1234u);
  EXPECT_EQ(ByteReading::fourCC(window, 2), "moov");
  // Offset 4 plus width 4 ends at 8, beyond the window's 6 bytes, though the vector behind it goes
  // on for 94 more.
  EXPECT_EQ(ByteReading::uint(window, 4, 4, true), std::nullopt);
}

}  // namespace
}  // namespace ardentwick
