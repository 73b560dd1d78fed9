/*
 * Checks whether a WAV file has few enough chunks for the demuxer to walk. Small helpers assemble
 * chunks and wave headers as strings, and an in-memory byte source hands them to the check. The
 * cases place the excess chunks before, after or inside other chunks, and vary the header forms,
 * since each of these changes how the walk finds the next chunk.
 */
#include "engine/media/wav_chunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/byte_source.h"

namespace ardentwick {
namespace {

std::string littleEndian(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// The size field holds the body's length without the padding, yet an odd body is followed by a
// zero byte to keep chunks on even offsets. A body of "x" states 1 and takes 8 + 1 + 1 = 10 bytes.
std::string chunk(std::string_view code, std::string_view body) {
  std::string bytes = std::string(code) + littleEndian(body.size(), 4) + std::string(body);
  if (body.size() % 2 == 1) bytes.push_back('\0');
  return bytes;
}

// The stated size counts the four bytes of "WAVE" as well as the chunks.
std::string wave(std::string_view form, const std::string& chunks) {
  return std::string(form) + littleEndian(4 + chunks.size(), 4) + "WAVE" + chunks;
}

std::string repeated(const std::string& part, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += part;
  return all;
}

// A file in memory.
class Bytes : public ByteSource {
 public:
  explicit Bytes(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::uint64_t size() const override { return m_bytes.size(); }
  std::optional<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) override {
    // Reading at or past the end gives 0 bytes, not nullopt, which stands for a failed read. It
    // also keeps the subtraction below from wrapping around.
    if (offset >= m_bytes.size()) return 0;
    const std::size_t count = std::min<std::size_t>(into.size(), m_bytes.size() - offset);
    std::memcpy(into.data(), m_bytes.data() + offset, count);
    return count;
  }

 private:
  std::string m_bytes;
};

const std::string kFormat = chunk("fmt ", std::string(16, '\x01'));
const std::string kEmpty = chunk("JUNK", "");

// The chunks the demuxer would walk, counted before, after and inside the sound's INFO lists.
TEST(WavChunks, FitsDemuxer_CountsTheChunksTheDemuxerWalks) {
  // The limit itself still fits: the format, most - 2 empty chunks and the data make exactly that
  // many, and one more is refused.
  const std::uint64_t most = WavChunks::kMostChunks;
  const std::string data = chunk("data", std::string(40, '\0'));
  auto info = [](int entries) {
    return chunk("LIST", "INFO" + repeated(chunk("ISFT", "x"), entries));
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool fits;
  };
  // The 16384 zeros after a data chunk of size 0 would read as 2048 empty chunks, yet the file
  // must pass. In the RF64 case the data chunk states 0xFFFFFFFF and the real length, 40, is in
  // ds64; the walk needs it to reach the chunks behind the sound. The RIFX format chunk states 16
  // in big-endian order.
  const std::vector<Case> cases = {
      {"a recorder's file", wave("RIFF", kFormat + chunk("bext", std::string(602, '\0')) + data),
       true},
      {"the most chunks", wave("RIFF", kFormat + repeated(kEmpty, int(most) - 2) + data), true},
      {"one chunk more", wave("RIFF", kFormat + repeated(kEmpty, int(most) - 1) + data), false},
      {"empty chunks after the sound", wave("RIFF", kFormat + data + repeated(kEmpty, int(most))),
       false},
      {"sound of no stated length, zeros after it",
       wave("RIFF", kFormat + "data" + littleEndian(0, 4) + std::string(16384, '\0')), true},
      {"an INFO list of many entries", wave("RIFF", kFormat + info(int(most)) + data), false},
      {"an INFO list of a few", wave("RIFF", kFormat + info(10) + data), true},
      {"RF64 with its chunks after the sound",
       wave("RF64",
            chunk("ds64", littleEndian(0, 8) + littleEndian(40, 8) + std::string(12, '\0')) +
                kFormat + "data" + littleEndian(0xFFFFFFFF, 4) + std::string(40, '\0') +
                repeated(kEmpty, int(most))),
       false},
      {"big-endian sizes",
       "RIFX" + littleEndian(0, 4) + "WAVE" + "fmt " + std::string("\0\0\0\x10", 4) +
           std::string(16, '\0') + repeated(kEmpty, int(most)),
       false},
      {"no WAV at all", repeated(kEmpty, int(most) * 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(c.bytes);
    EXPECT_EQ(WavChunks::fitsDemuxer(bytes), c.fits);
  }
}

}  // namespace
}  // namespace ardentwick
