/*
 * Generates project documents that are far larger when read than the work spent on making them.
 * The gzip side compresses one chunk of repeated text, copies the compressed bytes as often as
 * needed and combines checksums arithmetically, so the inflated text is never held whole. The
 * record side prints JSON straight to a file, one record at a time. Failures of zlib or of the
 * final flush are thrown as std::runtime_error.
 */
#include "tests/support/hostile_documents.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ardentwick::testing::hostile {

namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkBytes = 1 << 20;

// A raw deflate compressor, without header or trailer, that lives across several flushed calls.
// The caller adds the gzip framing around the joined pieces. It cannot be copied because zlib's
// internal state belongs to this one stream object.
class RawDeflate {
 public:
  RawDeflate() {
    if (deflateInit2(&m_stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
  }
  ~RawDeflate() { deflateEnd(&m_stream); }
  RawDeflate(const RawDeflate&) = delete;
  RawDeflate& operator=(const RawDeflate&) = delete;

  // The data compressed and fully flushed: the compressor starts afresh after it, so the same
  // data compresses to the same bytes again and the blocks can be repeated.
  std::string flushed(std::string_view data) {
    std::string out;
    std::array<char, 64 * 1024> buffer;
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    m_stream.avail_in = static_cast<uInt>(data.size());
    // A full output buffer may mean that more is pending, so the loop goes on until a call leaves
    // room to spare. Such an extra call may find nothing to do and return Z_BUF_ERROR, which is
    // harmless; only Z_STREAM_ERROR throws.
    do {
      m_stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      m_stream.avail_out = static_cast<uInt>(buffer.size());
      if (deflate(&m_stream, Z_FULL_FLUSH) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
      out.append(buffer.data(), buffer.size() - m_stream.avail_out);
    } while (m_stream.avail_in > 0 || m_stream.avail_out == 0);
    return out;
  }

 private:
  z_stream m_stream{};
};

void putLittleEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t crcOf(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

std::string gzipped(std::string_view data) {
  z_stream stream{};
  // Window bits of 15 + 16 ask zlib for a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The output is sized for the worst case, so a single Z_FINISH call has to complete the stream;
  // anything but Z_STREAM_END is an error.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  return out;
}

std::string repeatedGzip(std::string_view head, std::string_view unit, std::uint64_t count,
                         std::string_view tail) {
  // The unit must not be empty, as its size is the divisor here. For the three-byte "<a>" a chunk
  // holds 1,048,576 / 3 = 349,525 units, so 314,572,800 repeats make 900 chunks with 300 units
  // left over for the last piece.
  const std::uint64_t unitsPerChunk = std::max<std::uint64_t>(1, kChunkBytes / unit.size());
  std::string chunk;
  for (std::uint64_t i = 0; i < unitsPerChunk; ++i) chunk.append(unit);
  const std::uint64_t chunks = count / unitsPerChunk;
  std::string last;
  for (std::uint64_t i = 0; i < count % unitsPerChunk; ++i) last.append(unit);
  last.append(tail);

  RawDeflate deflater;
  // Header: deflate, no flags, no time, no extra flags, unknown system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += deflater.flushed(head);
  std::uint32_t crc = crcOf(head);
  // One checksum serves every chunk: crc32_combine needs just the CRC and length of the appended
  // part, not its bytes.
  const std::uint32_t chunkCrc = crcOf(chunk);
  std::string block;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    // Each block starts from a fresh compressor, so the second is the one every later chunk
    // repeats; the first two are compressed to make sure of that.
    if (i < 2) {
      std::string next = deflater.flushed(chunk);
      // Copying the block is valid only if compression no longer depends on what came before, so a
      // difference stops the build instead of producing a corrupt stream.
      if (i == 1 && next != block) throw std::runtime_error("deflate is not repeatable");
      block = std::move(next);
    }
    out += block;
    crc = static_cast<std::uint32_t>(
        crc32_combine(crc, chunkCrc, static_cast<z_off_t>(chunk.size())));
  }
  out += deflater.flushed(last);
  crc = static_cast<std::uint32_t>(
      crc32_combine(crc, crcOf(last), static_cast<z_off_t>(last.size())));
  // An empty final block, then the trailer.
  out.append("\x03\x00", 2);
  putLittleEndian32(out, crc);
  // The gzip trailer holds the length modulo 2^32, which the cast below yields for larger totals.
  const std::uint64_t total = head.size() + chunks * chunk.size() + last.size();
  putLittleEndian32(out, static_cast<std::uint32_t>(total));
  return out;
}

std::string nestedElementsProject() {
  return repeatedGzip("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">",
                      "<a>", 314'572'800, "");
}

std::string hugeAttributeProject(std::uint64_t attributeBytes) {
  // With the default size the unit "a" fills exactly 1,000 chunks of 1 MiB, and the last piece is
  // the closing markup alone.
  return repeatedGzip(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n"
      "  <Sequence ObjectUID=\"",
      "a", attributeBytes, "\"/>\n</PremiereData>\n");
}

void writeProjectRecord(const fs::path& file, std::uint64_t records, std::uint64_t nameBytes,
                        RecordLayout layout) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 20);
  out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out << "{\n  \"backupScope\" : \"wholeProject\",\n  \"cameraAssignments\" : {\n"
         "    \"ILME-FX6\" : \"A\"\n  },\n  \"createdAt\" : \"2024-05-01T07:15:00.000Z\",\n"
         "  \"name\" : \"Harbour Nights\",\n  \"records\" : [";
  const bool written = layout == RecordLayout::written;
  char text[640];
  for (std::uint64_t index = 0; index < records; ++index) {
    // Every 500 records start a new card and every 100 cards a new day. Record 12,345 has card
    // index 24, giving Card25, Day01 and clip C2345; record 50,000 is the first of Day02 and is on
    // Card01 again.
    const auto card = static_cast<unsigned long long>(index / 500);
    const char* head =
        written
            ? "%s\n    {\n      \"camera\" : \"A-Cam\",\n      \"card\" : \"Card%02llu\",\n"
              "      \"copies\" : [\n"
              "        \"8D2C1E44-0B7A-4C59-9E51-3F0A7C2D9B10:\\/harbour nights\",\n"
              "        \"path:\\/media\\/crew\\/shuttle b\\/harbour nights\"\n      ],\n"
              "      \"day\" : \"Day%02llu_2024-05-01\",\n      \"kind\" : \"video\",\n"
              "      \"modified\" : \"2024-05-01T09:30:15.250Z\",\n"
              "      \"relativePath\" : \"PRIVATE\\/M4ROOT\\/CLIP\\/C%04llu"
            : "%s\n{\"camera\":\"A-Cam\",\"card\":\"Card%02llu\",\"day\":\"Day%02llu_2024-05-01\","
              "\"kind\":\"video\",\"modified\":\"2024-05-01T09:30:15.250Z\","
              "\"relativePath\":\"PRIVATE\\/M4ROOT\\/CLIP\\/C%04llu";
    // The separator comes before each record except the first, so no comma trails the list and
    // zero records still give a valid empty array.
    std::snprintf(text, sizeof text, head, index == 0 ? "" : ",", card % 100 + 1, card / 100 + 1,
                  static_cast<unsigned long long>(index % 10000));
    out << text;
    // The filler goes between the clip number and ".MP4" and bypasses the fixed text buffer, which
    // could not hold it. The last piece is cut to what remains: 2.5 MiB is written as two full
    // pieces and a half.
    if (index == 0 && nameBytes > 0) {
      const std::string fill(kChunkBytes, 'x');
      for (std::uint64_t done = 0; done < nameBytes; done += fill.size()) {
        out.write(fill.data(), static_cast<std::streamsize>(
                                   std::min<std::uint64_t>(fill.size(), nameBytes - done)));
      }
    }
    const char* tail = written ? ".MP4\",\n      \"size\" : %llu,\n      \"verified\" : true,\n"
                                 "      \"xxh64\" : \"%016llx\"\n    }"
                               : ".MP4\",\"size\":%llu,\"verified\":true,\"xxh64\":\"%016llx\"}";
    // The product wraps modulo 2^64, and as the multiplier is odd, different indexes give
    // different hash values.
    std::snprintf(text, sizeof text, tail, static_cast<unsigned long long>(1'000'000 + index),
                  static_cast<unsigned long long>(index * 0x9E3779B97F4A7C15ULL));
    out << text;
  }
  out << "\n  ],\n  \"schemaVersion\" : 1,\n  \"updatedAt\" : \"2024-05-02T18:45:30.999Z\"\n}";
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace ardentwick::testing::hostile
