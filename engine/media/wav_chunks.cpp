/*
 * Steps through a WAV file's chunk headers under a fixed limit on their number, without reading
 * the sound. One Walk serves one file: fits() follows the top-level chunks and hands LIST chunks
 * to infoFits(), and both add to the same counter. Passing the limit gives false, while reaching
 * the end of the file or a form the walk does not follow gives true.
 */
#include "engine/media/wav_chunks.h"

#include <string_view>

namespace ardentwick::WavChunks {

namespace {

// Gathers the most significant byte first in either order: a little-endian number of width 4 at
// offset 4 is read from bytes 7, 6, 5 and 4. The caller must have checked that the span reaches
// offset + width.
std::uint64_t number(std::span<const std::byte> bytes, std::size_t offset, std::size_t width,
                     bool bigEndian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t at = bigEndian ? offset + i : offset + width - 1 - i;
    value = value << 8 | std::to_integer<std::uint64_t>(bytes[at]);
  }
  return value;
}

// The view borrows the span's bytes and must not outlive them; the caller checks that four are
// there.
std::string_view code(std::span<const std::byte> bytes, std::size_t offset) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, 4);
}

// Thrown by read() when the source fails and caught in fitsDemuxer, so the walk needs no failure
// value of its own.
struct Unreadable {};

class Walk {
 public:
  explicit Walk(ByteSource& file) : m_bytes(file), m_size(file.size()) {}

  bool fits() {
    std::span<const std::byte> head = read(0, 12);
    if (head.size() < 12 || code(head, 8) != "WAVE") return true;
    const std::string_view form = code(head, 0);
    const bool sixtyFour = form == "RF64" || form == "BW64";
    if (form != "RIFF" && form != "RIFX" && !sixtyFour) return true;
    m_bigEndian = form == "RIFX";

    std::uint64_t position = 12;
    std::uint64_t dataSize = 0;
    if (sixtyFour) {
      // The demuxer takes the first chunk for ds64 and the sound's size from it.
      std::span<const std::byte> ds64 = read(12, 32);
      if (ds64.size() < 32 || code(ds64, 0) != "ds64") return true;
      const std::uint64_t size = number(ds64, 4, 4, false);
      dataSize = number(ds64, 16, 8, false);
      // The chunk starts at 12 and its header takes 8 bytes, so a body of 28 bytes puts the next
      // chunk at 48.
      position = 20 + size;
    }
    while (position < m_size) {
      std::span<const std::byte> header = read(position, 8);
      if (header.size() < 8) return true;
      if (++m_chunks > kMostChunks) return false;
      const std::string_view tag = code(header, 0);
      const std::uint64_t size = number(header, 4, 4, m_bigEndian);
      std::uint64_t next = position + 8 + size;
      if (tag == "data") {
        // Sound of no stated length runs to the end of the file: nothing after it is walked.
        if (!sixtyFour && (size == 0 || size == 0xFFFFFFFF)) return true;
        // The size in the chunk's own header has only 32 bits; the one from ds64 replaces it.
        if (sixtyFour) next = position + 8 + dataSize;
      } else if (tag == "SMV0") {
        return true;
      } else if (tag == "LIST" && size >= 4) {
        if (!infoFits(position + 8, size)) return false;
      }
      // A 64-bit data size can make the sum wrap; a result before the current position ends the
      // walk just as the file's end does.
      if (next >= m_size || next < position) return true;
      // Chunks start at even offsets: one at 12 with 3 bytes of body ends at 23, and the next
      // starts at 24.
      position = next + (next & 1);
    }
    return true;
  }

 private:
  std::span<const std::byte> read(std::uint64_t offset, std::size_t count) {
    std::optional<std::span<const std::byte>> bytes = m_bytes.at(offset, count, m_size);
    if (!bytes) throw Unreadable{};
    return *bytes;
  }

  // The sub-chunks of an INFO list each become a metadata entry of the demuxer's.
  bool infoFits(std::uint64_t body, std::uint64_t size) {
    std::span<const std::byte> type = read(body, 4);
    if (type.size() < 4 || code(type, 0) != "INFO") return true;
    const std::uint64_t end = body + size;
    for (std::uint64_t at = body + 4; at + 8 <= end;) {
      std::span<const std::byte> header = read(at, 8);
      if (header.size() < 8) return true;
      if (++m_chunks > kMostChunks) return false;
      std::uint64_t length = number(header, 4, 4, false);
      length += length & 1;
      // The loop condition leaves at least 8 bytes before end, so the subtraction cannot wrap. An
      // entry that claims more than the list has left ends the list.
      if (length > end - at - 8) return true;
      at += 8 + length;
    }
    return true;
  }

  BufferedBytes m_bytes;
  std::uint64_t m_size;
  bool m_bigEndian = false;
  std::uint64_t m_chunks = 0;
};

}  // namespace

bool fitsDemuxer(ByteSource& file) {
  try {
    return Walk(file).fits();
  } catch (const Unreadable&) {
    return false;
  }
}

}  // namespace ardentwick::WavChunks
