/*
 * Builds media, sound, template and archive files byte by byte, with headers that are well formed
 * but claim long durations, huge tables or great numbers of parts. Small helpers encode integers,
 * boxes, chunks, frames and keys as strings; the public functions nest them and hand the result to
 * writeSparse, which can leave large payloads as holes. Where a header must state an offset that
 * depends on its own size, the piece is first built with a placeholder of the same width and then
 * built again. RepeatingDeflate does the same work for compressed files, where long runs cost one
 * chunk. Write errors throw std::runtime_error.
 */
#include "tests/support/hostile_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ardentwick::testing::HostileFiles {

namespace {

namespace fs = std::filesystem;

// Emits the lowest `width` bytes of the value, most significant first, so 0x100 in two bytes is 01
// 00. Higher bits are dropped without an error, and callers must choose a width that fits.
std::string bigEndian(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = width - 1; i >= 0; --i) {
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  return bytes;
}

// The same for RIFF and ZIP fields, least significant byte first: 0x100 in two bytes is 00 01.
std::string littleEndian(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// Writes `head` and makes the file `size` bytes long; what lies past the head is a hole.
void writeSparse(const fs::path& file, std::string_view head, std::uint64_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open " + file.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  // A write may take only part of the data or be interrupted by a signal, so it goes on from what
  // was stored.
  while (done < head.size()) {
    const ssize_t put = ::write(fd, head.data() + done, head.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ::close(fd);
      throw std::runtime_error("write " + file.string() + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  // Growing the file this way reads back as zeros without storing them. A size at or below the
  // head's length, such as 0, leaves just the head.
  if (size > head.size() && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    throw std::runtime_error("ftruncate " + file.string() + ": " + std::strerror(errno));
  }
  ::close(fd);
}

// --- QuickTime boxes ---

std::string box(std::string_view type, std::string_view body) {
  // The length counts its own four bytes and the type as well, so an empty body gives 8. It is a
  // 32-bit field, which limits what a box can state.
  return bigEndian(8 + body.size(), 4) + std::string(type) + std::string(body);
}

// The four bytes ahead of the body are a version in the top byte and 24 bits of flags; the flags
// passed in this code leave the version at 0.
std::string fullBox(std::string_view type, std::uint32_t flags, std::string_view body) {
  return box(type, bigEndian(flags, 4) + std::string(body));
}

const std::string kFileType = box("ftyp", "qt  " + bigEndian(0, 4) + "qt  ");

std::string movieHeader(std::uint32_t duration, int nextTrack) {
  // The time scale is 25 units a second, so a duration of 250 means 10 s. The next line sets rate
  // and volume to 1.0 in fixed point.
  std::string body = bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(25, 4) + bigEndian(duration, 4);
  body += bigEndian(0x10000, 4) + bigEndian(0x100, 2) + std::string(10, '\0');
  body += std::string(36, '\0') + std::string(24, '\0') + bigEndian(nextTrack, 4);
  return fullBox("mvhd", 0, body);
}

// A video track of 16x16 uncompressed pictures whose tables claim `samples` samples of one byte,
// all in one chunk at `chunkOffset`.
std::string claimingTrack(int id, std::uint32_t samples, std::uint64_t chunkOffset) {
  std::string header = bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(id, 4) + bigEndian(0, 4) +
                       bigEndian(samples, 4) + std::string(60, '\0');
  // The picture description: data reference 1, 16x16 pixels, 72 dpi in 16.16 fixed point, one
  // frame a sample, 24 bits deep and no colour table.
  std::string entry = std::string(6, '\0') + bigEndian(1, 2) + std::string(16, '\0') +
                      bigEndian(16, 2) + bigEndian(16, 2) + bigEndian(0x480000, 4) +
                      bigEndian(0x480000, 4) + bigEndian(0, 4) + bigEndian(1, 2) +
                      std::string(32, '\0') + bigEndian(24, 2) + bigEndian(0xFFFF, 2);
  std::string table = fullBox("stsd", 0, bigEndian(1, 4) + box("raw ", entry));
  // One entry gives all samples a duration of 1. The tables below are just as compact, so the
  // track has the same size whether it claims ten samples or four billion.
  table += fullBox("stts", 0, bigEndian(1, 4) + bigEndian(samples, 4) + bigEndian(1, 4));
  table += fullBox("stsc", 0,
                   bigEndian(1, 4) + bigEndian(1, 4) + bigEndian(samples, 4) + bigEndian(1, 4));
  // A nonzero common size of 1 means that no list of sizes follows the count.
  table += fullBox("stsz", 0, bigEndian(1, 4) + bigEndian(samples, 4));
  table += fullBox("stco", 0, bigEndian(1, 4) + bigEndian(chunkOffset, 4));
  // Flag 1 on the "url " entry says that the media lies in this same file.
  std::string references = fullBox("dref", 0, bigEndian(1, 4) + fullBox("url ", 1, ""));
  std::string information =
      fullBox("vmhd", 1, std::string(8, '\0')) + box("dinf", references) + box("stbl", table);
  std::string media =
      fullBox("mdhd", 0,
              bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(25, 4) + bigEndian(samples, 4) +
                  bigEndian(0, 4)) +
      fullBox("hdlr", 0, "mhlr" + std::string("vide") + std::string(12, '\0') + '\0') +
      box("minf", information);
  return box("trak", fullBox("tkhd", 3, header) + box("mdia", media));
}

// --- RIFF ---

std::string chunk(std::string_view code, std::string_view body) {
  std::string result(code);
  result += littleEndian(body.size(), 4);
  result += body;
  if (body.size() % 2 == 1) result.push_back('\0');
  return result;
}

std::string pcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // Bytes for one sample of all channels. Mono at 16 bits gives 2, and at 48,000 Hz a byte rate of
  // 96,000.
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  return littleEndian(1, 2) + littleEndian(channels, 2) + littleEndian(rate, 4) +
         littleEndian(std::uint64_t{rate} * align, 4) + littleEndian(align, 2) +
         littleEndian(bits, 2);
}

// --- FLAC ---

std::uint8_t crc8(std::string_view bytes) {
  std::uint8_t crc = 0;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

// FLAC's checksum over a whole frame: polynomial 0x8005, starting at 0, highest bit first.
std::uint16_t crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (char c : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(c) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
  }
  return crc;
}

// A frame number in FLAC's UTF-8-like coding (up to 16 bits).
std::string codedNumber(std::uint32_t number) {
  std::string bytes;
  // Small numbers take one byte, those below 0x800 two and the rest three. 128 becomes C2 80 and
  // 0x800 becomes E0 A0 80. A number above 0xFFFF does not fit this coding.
  if (number < 0x80) {
    bytes.push_back(static_cast<char>(number));
  } else if (number < 0x800) {
    bytes.push_back(static_cast<char>(0xC0 | (number >> 6)));
    bytes.push_back(static_cast<char>(0x80 | (number & 0x3F)));
  } else {
    bytes.push_back(static_cast<char>(0xE0 | (number >> 12)));
    bytes.push_back(static_cast<char>(0x80 | ((number >> 6) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | (number & 0x3F)));
  }
  return bytes;
}

constexpr int kFlacChannels = 8;
constexpr std::uint32_t kFlacRate = 1000;
// The largest block size the stream information can state in its 16 bits; at 1,000 Hz one such
// frame lasts 65.535 s.
constexpr std::uint32_t kFlacBlock = 65535;

// One frame of `samples` samples per channel, every channel a constant 0 of 16 bits.
std::string silentFrame(std::uint32_t number, std::uint32_t samples) {
  // Fixed block size; block size and rate (in kHz) follow the header; 8 channels of 16 bits.
  std::string frame("\xFF\xF8\x7C\x78", 4);
  frame += codedNumber(number);
  // The field stores the count less one, so `samples` must be at least 1.
  frame += bigEndian(samples - 1, 2);
  frame += bigEndian(kFlacRate / 1000, 1);
  // The CRC-8 covers the header alone, so it has to be added before the channel data.
  frame.push_back(static_cast<char>(crc8(frame)));
  // Each channel takes three bytes: a header for a constant subframe and its 16-bit value. A frame
  // numbered below 128 is thus 35 bytes long and decodes to as many as 65,535 x 8 x 2 = 1,048,560
  // bytes.
  for (int channel = 0; channel < kFlacChannels; ++channel) frame += std::string(3, '\0');
  // The CRC-16 covers everything before it, the CRC-8 included, and closes the frame.
  frame += bigEndian(crc16(frame), 2);
  return frame;
}

// Builds the 34-byte STREAMINFO block. The block size is stated as both minimum and maximum, and
// the frame sizes of 0 mean unknown.
std::string streamInfo(std::uint64_t totalSamples) {
  std::string info =
      bigEndian(kFlacBlock, 2) + bigEndian(kFlacBlock, 2) + bigEndian(0, 3) + bigEndian(0, 3);
  // From the top: 20 bits of sample rate, 3 of channels less one, 5 of bits per sample less one,
  // and 36 of total samples. The mask keeps a larger total from spilling into the other fields.
  const std::uint64_t packed = std::uint64_t{kFlacRate} << 44 |
                               std::uint64_t{kFlacChannels - 1} << 41 | std::uint64_t{15} << 36 |
                               (totalSamples & 0xFFFFFFFFFULL);
  info += bigEndian(packed, 8);
  return info + std::string(16, '\0');
}

// --- Deflate built in time proportional to its compressed size ---

// A raw deflate stream assembled from literal parts and long runs of one repeated chunk: each
// piece is compressed by a fresh compressor and fully flushed, so a chunk compresses to the same
// bytes every time and a run of a gigabyte costs one chunk's work. Keeps the CRC-32 and length
// of what it inflates to.
class RepeatingDeflate {
 public:
  void literal(std::string_view data) {
    m_out += flushed(data);
    addCrc(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())),
           data.size());
  }
  // `unit` repeated `count` times.
  void repeat(std::string_view unit, std::uint64_t count) {
    constexpr std::uint64_t kChunkBytes = 1 << 20;
    // The unit must not be empty, since its size is the divisor.
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, kChunkBytes / unit.size());
    std::string chunk;
    for (std::uint64_t i = 0; i < std::min(perChunk, count); ++i) chunk.append(unit);
    const std::string block = flushed(chunk);
    const uLong chunkCrc =
        crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    std::uint64_t left = count;
    // Whole chunks reuse the compressed block. With a one-byte unit and a count of 3 MiB + 5, the
    // block is appended three times and five bytes go through literal; a count below one chunk
    // goes there entirely.
    while (left >= perChunk) {
      m_out += block;
      addCrc(chunkCrc, chunk.size());
      left -= perChunk;
    }
    std::string rest;
    for (std::uint64_t i = 0; i < left; ++i) rest.append(unit);
    if (!rest.empty()) literal(rest);
  }
  // The finished raw stream: an empty final block closes it.
  std::string finish() { return m_out + std::string("\x03\x00", 2); }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(m_crc); }
  std::uint64_t length() const { return m_length; }

 private:
  static std::string flushed(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
    // There is room for the worst case, so one call should take all the input; the check below
    // throws if any is left.
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FULL_FLUSH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_OK || stream.avail_in != 0) throw std::runtime_error("deflate");
    return out;
  }
  void addCrc(uLong crc, std::uint64_t length) {
    // Joins the CRC of the appended bytes to the running one without reading them. The initial 0
    // is the CRC of empty data.
    m_crc = crc32_combine(m_crc, crc, static_cast<z_off_t>(length));
    m_length += length;
  }

  std::string m_out;
  uLong m_crc = 0;
  std::uint64_t m_length = 0;
};

// A size of 0 never exceeds the head, so no hole is added.
void writeWhole(const fs::path& file, std::string_view bytes) { writeSparse(file, bytes, 0); }

// --- ZIP ---

struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::string data;          // as stored
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // inflated
};

// The name must end in a slash: zipArchive recognises a folder by it.
ZipEntry folderEntry(std::string name) { return ZipEntry{std::move(name), 0, "", 0, 0}; }

std::string zipArchive(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string directory;
  for (const ZipEntry& entry : entries) {
    // Taken before the entry is appended, because the directory must point at the start of its
    // local header.
    const std::uint64_t offset = out.size();
    // These 26 bytes are identical in the local header and the directory record. Sizes go into
    // 32-bit fields, and no ZIP64 record is written for larger ones.
    const std::string common = littleEndian(20, 2) + littleEndian(0, 2) +
                               littleEndian(entry.method, 2) + littleEndian(0, 2) +
                               littleEndian(0x21, 2) + littleEndian(entry.crc, 4) +
                               littleEndian(entry.data.size(), 4) + littleEndian(entry.size, 4) +
                               littleEndian(entry.name.size(), 2) + littleEndian(0, 2);
    out += "PK\x03\x04" + common + entry.name + entry.data;
    directory += "PK\x01\x02" + littleEndian(0x031E, 2) + common + littleEndian(0, 2) +
                 littleEndian(0, 2) + littleEndian(0, 2) +
                 littleEndian(entry.name.back() == '/' ? 0x41ED0010 : 0x81A40000, 4) +
                 littleEndian(offset, 4) + entry.name;
  }
  const std::uint64_t directoryAt = out.size();
  out += directory;
  out += "PK\x05\x06" + littleEndian(0, 2) + littleEndian(0, 2) +
         littleEndian(entries.size() & 0xFFFF, 2) + littleEndian(entries.size() & 0xFFFF, 2) +
         littleEndian(directory.size(), 4) + littleEndian(directoryAt, 4) + littleEndian(0, 2);
  return out;
}

// --- MXF ---

std::string mxfKey(std::string_view tail) {
  return std::string("\x06\x0e\x2b\x34", 4) + std::string(tail);
}

// A KLV triplet with a four-byte BER length.
std::string klv(std::string_view key, std::string_view value) {
  // 0x83 announces three length bytes, so a value must stay below 16 MiB.
  return std::string(key) + "\x83" + bigEndian(value.size(), 3) + std::string(value);
}

// Each field has a fixed width, so a pack is always 16 + 4 + 88 = 108 bytes whatever it states.
// manyMetadataSetsMxf relies on this when it measures one before the footer's position is known.
std::string partitionPack(char kind, std::uint64_t thisPartition, std::uint64_t footer,
                          std::uint64_t headerBytes) {
  const std::string key = mxfKey(std::string("\x02\x05\x01\x01\x0d\x01\x02\x01\x01", 9) +
                                 std::string(1, kind) + std::string("\x04\x00", 2));
  const std::string pattern("\x06\x0e\x2b\x34\x04\x01\x01\x01\x0d\x01\x02\x01\x01\x01\x09\x00", 16);
  std::string value = bigEndian(1, 2) + bigEndian(3, 2) + bigEndian(1, 4) +
                      bigEndian(thisPartition, 8) + bigEndian(0, 8) + bigEndian(footer, 8) +
                      bigEndian(headerBytes, 8) + bigEndian(0, 8) + bigEndian(0, 4) +
                      bigEndian(0, 8) + bigEndian(0, 4) + pattern + bigEndian(0, 4) +
                      bigEndian(16, 4);
  return klv(key, value);
}

// Each track is a header without any media box, 100 bytes in all, under a movie header that states
// one second.
std::string emptyTracksMovieBox(int tracks) {
  std::string body = fullBox("mvhd", 0,
                             bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(1000, 4) +
                                 bigEndian(1000, 4) + std::string(80, '\0'));
  for (int i = 1; i <= tracks; ++i) {
    body += box("trak", fullBox("tkhd", 0,
                                bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(i, 4) +
                                    bigEndian(0, 4) + bigEndian(0, 4) + std::string(60, '\0')));
  }
  return box("moov", body);
}
}  // namespace

void claimingMovie(const fs::path& file, int tracks, std::uint32_t samples,
                   std::uint64_t mediaBytes) {
  auto moovOf = [&](std::uint64_t chunkOffset) {
    std::string children = movieHeader(samples, tracks + 1);
    for (int id = 1; id <= tracks; ++id) children += claimingTrack(id, samples, chunkOffset);
    return box("moov", children);
  };
  // The chunk lies at the start of the media data, which follows the movie box.
  const std::uint64_t chunkOffset = kFileType.size() + moovOf(0).size() + 8;
  std::string head = kFileType + moovOf(chunkOffset);
  head += bigEndian(8 + mediaBytes, 4) + "mdat";
  // Computed before the zeros below are added to the head, as those are already part of
  // mediaBytes. Up to 64 of them are written for real and the rest is a hole.
  const std::uint64_t size = head.size() + mediaBytes;
  head += std::string(static_cast<std::size_t>(std::min<std::uint64_t>(mediaBytes, 64)), '\0');
  writeSparse(file, head, size);
}

void largeMovieBox(const fs::path& file, std::uint64_t payloadBytes) {
  const std::string header = movieHeader(250, 1);
  std::string head = kFileType + bigEndian(8 + payloadBytes, 4) + "moov" + header;
  // A free box fills the movie box after its 108-byte header, so payloadBytes must be at least
  // 116. For 1,000,000 the movie box states 1,000,008, the free box 999,892, and the file has
  // 1,000,028 bytes.
  head += bigEndian(payloadBytes - header.size(), 4) + "free";
  writeSparse(file, head, kFileType.size() + 8 + payloadBytes);
}

void wavOfEmptyChunks(const fs::path& file, std::uint64_t bytes) {
  std::string bext(602, '\0');
  const std::string originator = "ZOOM F8n";
  bext.replace(256, originator.size(), originator);
  // The time reference counts samples since midnight: 172,800,000 at 48,000 Hz is 3,600 s, or
  // 01:00:00. The originator above sits at offset 256, after the description.
  bext.replace(338, 8, littleEndian(172'800'000, 8));
  const std::string tail = chunk("bext", bext) + chunk("data", std::string(2, '\0'));
  std::string body = "WAVE" + chunk("fmt ", pcmFormat(1, 48000, 16));
  // The fixed parts take 656 bytes with the RIFF header, and each empty chunk takes 8. A request
  // for 1,000,000 bytes gives 124,918 chunks and exactly that size. Smaller requests give none
  // instead of wrapping below zero.
  const std::uint64_t empty =
      bytes > body.size() + tail.size() + 8 ? (bytes - body.size() - tail.size() - 8) / 8 : 0;
  body.reserve(static_cast<std::size_t>(body.size() + empty * 8 + tail.size()));
  const std::string emptyChunk = chunk("JUNK", "");
  for (std::uint64_t i = 0; i < empty; ++i) body += emptyChunk;
  // The described and audible parts come last, so a reader has to step over all the empty chunks
  // to reach them.
  body += tail;
  writeSparse(file, "RIFF" + littleEndian(body.size(), 4) + body, 0);
}

void flacSilence(const fs::path& file, double seconds, bool statesLength) {
  const auto total = static_cast<std::uint64_t>(std::llround(seconds * kFlacRate));
  std::string frames;
  std::uint32_t number = 0;
  // Every frame is full except perhaps the last. One hour is 3,600,000 samples in 55 frames, the
  // last holding 61,110: some 1,925 bytes that decode to 57.6 MB.
  for (std::uint64_t done = 0; done < total; done += kFlacBlock) {
    frames += silentFrame(
        number++, static_cast<std::uint32_t>(std::min<std::uint64_t>(kFlacBlock, total - done)));
  }
  // WAVE_FORMAT_EXTENSIBLE with the FLAC subformat and its stream information, as the ffmpeg
  // command writes FLAC in WAV; the byte rate is that of 16-bit PCM.
  std::string format = littleEndian(0xFFFE, 2) + littleEndian(kFlacChannels, 2) +
                       littleEndian(kFlacRate, 4) + littleEndian(kFlacRate * 16, 4) +
                       littleEndian(16, 2) + littleEndian(16, 2) + littleEndian(22 + 34, 2) +
                       littleEndian(16, 2) + littleEndian(0x63F, 4);
  format += std::string("\xAC\xF1\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  format += streamInfo(total);
  std::string body = "WAVE" + chunk("fmt ", format);
  // This affects the fact chunk alone; the stream information in the format states the total
  // either way.
  if (statesLength) body += chunk("fact", littleEndian(total, 4));
  body += chunk("data", frames);
  writeSparse(file, "RIFF" + littleEndian(body.size(), 4) + body, 0);
}

void eightBitSound(const fs::path& file, std::uint64_t dataBytes) {
  // Eight channels of one byte at 1,000 Hz use 8,000 bytes a second, so 8,000,000 bytes claim
  // 1,000 s.
  pcmSound(file, 8, 1000, 8, dataBytes);
}

void pcmSound(const fs::path& file, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
              std::uint64_t dataBytes) {
  std::string head =
      "WAVE" + chunk("fmt ", pcmFormat(channels, rate, bits)) + "data" + littleEndian(dataBytes, 4);
  // The size is taken before "RIFF" and the field itself are put in front, as RIFF does not count
  // them. For 100 bytes of data it states 136 and the file is 144 bytes long.
  head = "RIFF" + littleEndian(head.size() + dataBytes, 4) + head;
  writeSparse(file, head, head.size() + dataBytes);
}

void emptyFragmentsMovie(const fs::path& file, int tracks, int fragments, bool withFileType) {
  std::string bytes = withFileType ? kFileType : std::string();
  bytes += emptyTracksMovieBox(tracks);
  // A fragment is a bare 8-byte box, so a million of them add 8 MB, while a reader that visits
  // every track for every fragment does tracks x fragments steps.
  const std::string fragment = box("moof", "");
  bytes.reserve(bytes.size() + fragment.size() * static_cast<size_t>(fragments));
  for (int i = 0; i < fragments; ++i) bytes += fragment;
  writeWhole(file, bytes);
}

void segmentIndexMovie(const fs::path& file, int tracks, std::uint16_t references) {
  // Reference 1, timescale 1000, earliest time 0, first offset 0, then the references: one byte
  // of media each, one tick long, each starting with a key frame.
  std::string index = bigEndian(1, 4) + bigEndian(1000, 4) + bigEndian(0, 4) + bigEndian(0, 4) +
                      bigEndian(0, 2) + bigEndian(references, 2);
  // Twelve bytes each, so the largest possible count of 65,535 adds 786,420 bytes. No media data
  // follows the index.
  const std::string reference = bigEndian(1, 4) + bigEndian(1, 4) + bigEndian(0x90000000u, 4);
  for (std::uint32_t i = 0; i < references; ++i) index += reference;
  writeWhole(file, kFileType + emptyTracksMovieBox(tracks) + fullBox("sidx", 0, index));
}

void manyMetadataSetsMxf(const fs::path& file, int sets) {
  // Primer: the one local tag the sets use, InstanceUID (3C0A).
  const std::string primerKey =
      mxfKey(std::string("\x02\x05\x01\x01\x0d\x01\x02\x01\x01\x05\x01\x00", 12));
  const std::string instanceUid("\x06\x0e\x2b\x34\x01\x01\x01\x01\x01\x01\x15\x02\x00\x00\x00\x00",
                                16);
  const std::string primer =
      klv(primerKey, bigEndian(1, 4) + bigEndian(18, 4) + std::string("\x3c\x0a", 2) + instanceUid);
  // Source clip sets, a one-byte BER length each: 16 + 1 + 20 = 37 bytes.
  const std::string setKey =
      mxfKey(std::string("\x02\x53\x01\x01\x0d\x01\x01\x01\x01\x01\x11\x00", 12));
  std::string metadata = primer;
  metadata.reserve(metadata.size() + static_cast<size_t>(sets) * 37);
  for (int i = 0; i < sets; ++i) {
    // The length byte 0x14 covers the tag, its size and a 16-byte value, 20 bytes together. The
    // counter in the upper half of the value makes each identifier unique.
    metadata += setKey + "\x14" + std::string("\x3c\x0a\x00\x10", 4) + bigEndian(i + 1, 8) +
                bigEndian(0x4D584653u, 8);
  }
  // Built just to learn its length, with the footer's position still 0. For 1,000 sets the footer
  // lands at 108 + 46 + 37,000 = 37,154.
  const std::string header = partitionPack('\x02', 0, 0, metadata.size());
  const std::uint64_t footerAt = header.size() + metadata.size();
  // The header partition states where the footer is, once the size is known.
  std::string bytes = partitionPack('\x02', 0, footerAt, metadata.size()) + metadata;
  bytes += partitionPack('\x04', footerAt, footerAt, 0);
  writeWhole(file, bytes);
}

void longRunFragmentedMovie(const fs::path& file, std::uint32_t samples) {
  const std::string fileType = box("ftyp", "isom" + bigEndian(512, 4) + "isomiso6avc1mp41");
  const std::string header = fullBox("tkhd", 3,
                                     bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(1, 4) +
                                         bigEndian(0, 4) + bigEndian(0, 4) + std::string(52, '\0') +
                                         bigEndian(16 << 16, 4) + bigEndian(16 << 16, 4));
  // avc1 sample entry of 16x16 with a minimal avcC (baseline, one empty parameter set each).
  const std::string avcC =
      box("avcC", std::string("\x01\x42\x00\x0a\xff\xe1\x00\x00\x01\x00\x00", 11));
  const std::string entry =
      box("avc1", std::string(6, '\0') + bigEndian(1, 2) + std::string(16, '\0') +
                      bigEndian(16, 2) + bigEndian(16, 2) + bigEndian(0x480000, 4) +
                      bigEndian(0x480000, 4) + bigEndian(0, 4) + bigEndian(1, 2) +
                      std::string(32, '\0') + bigEndian(24, 2) + bigEndian(0xFFFF, 2) + avcC);
  // All sample tables are empty, because the samples are described by the fragment alone.
  const std::string table =
      box("stbl", fullBox("stsd", 0, bigEndian(1, 4) + entry) +
                      fullBox("stts", 0, bigEndian(0, 4)) + fullBox("stsc", 0, bigEndian(0, 4)) +
                      fullBox("stsz", 0, bigEndian(0, 4) + bigEndian(0, 4)) +
                      fullBox("stco", 0, bigEndian(0, 4)));
  const std::string media =
      box("mdia",
          fullBox("mdhd", 0,
                  bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(25, 4) + bigEndian(0, 4) +
                      bigEndian(0x55C4, 2) + bigEndian(0, 2)) +
              fullBox("hdlr", 0, bigEndian(0, 4) + "vide" + std::string(12, '\0') + "Video") +
              box("minf",
                  fullBox("vmhd", 1, std::string(8, '\0')) +
                      box("dinf", fullBox("dref", 0, bigEndian(1, 4) + fullBox("url ", 1, ""))) +
                      table));
  const std::string extends =
      box("mvex", fullBox("trex", 0,
                          bigEndian(1, 4) + bigEndian(1, 4) + bigEndian(1, 4) + bigEndian(1, 4) +
                              bigEndian(0, 4)));
  const std::string movie = box("moov", movieHeader(0, 2) + box("trak", header + media) + extends);
  // tfhd: default-base-is-moof, default duration 1, size 1; trun: data offset only.
  const std::string trackFragmentHeader =
      fullBox("tfhd", 0x020018, bigEndian(1, 4) + bigEndian(1, 4) + bigEndian(1, 4));
  std::string run = fullBox("trun", 0x000001, bigEndian(samples, 4) + bigEndian(0, 4));
  // Box headers of the fragment and its track part, the 16-byte sequence header, then the two
  // boxes: 8 + 16 + 8 + 24 + 20 = 76. The data offset counts from the start of the fragment and is
  // therefore 84.
  const std::uint64_t fragmentSize = 8 + 16 + 8 + trackFragmentHeader.size() + run.size();
  // The run's data starts just past the media data box's header.
  run = fullBox("trun", 0x000001, bigEndian(samples, 4) + bigEndian(fragmentSize + 8, 4));
  const std::string fragment =
      box("moof", fullBox("mfhd", 0, bigEndian(1, 4)) + box("traf", trackFragmentHeader + run));
  const std::string head =
      fileType + movie + fragment + bigEndian(8 + std::uint64_t{samples}, 4) + "mdat";
  // The samples are one byte each, so the hole is as long as their count.
  writeSparse(file, head, head.size() + samples);
}

void zeroPacketTableCaf(const fs::path& file, std::uint64_t packets) {
  const auto chunkOf = [](std::string_view type, std::uint64_t size) {
    return std::string(type) + bigEndian(size, 8);
  };
  // 48 kHz stereo AAC: 1,024 frames a packet, packet sizes from the table.
  std::uint64_t rate = 0;
  const double rateValue = 48000.0;
  // The format stores the rate as a big-endian double, so its bits are copied into an integer that
  // bigEndian can write.
  std::memcpy(&rate, &rateValue, sizeof rate);
  const std::string description = bigEndian(rate, 8) + "aac " + bigEndian(0, 4) + bigEndian(0, 4) +
                                  bigEndian(1024, 4) + bigEndian(2, 4) + bigEndian(0, 4);
  // States 1,024 frames for every packet: a million packets claim 1,024,000,000 frames, nearly six
  // hours, from a table of a million zero bytes.
  const std::string tableHead =
      bigEndian(packets, 8) + bigEndian(packets * 1024, 8) + bigEndian(0, 4) + bigEndian(0, 4);
  std::string head = "caff" + bigEndian(1, 2) + bigEndian(0, 2) + chunkOf("desc", 32) +
                     description + chunkOf("pakt", tableHead.size() + packets) + tableHead;
  // The table's varint sizes are the hole that follows; a small data chunk closes the file.
  const std::uint64_t dataAt = head.size() + packets;
  const std::string data = chunkOf("data", 4 + 16) + bigEndian(0, 4) + std::string(16, '\0');
  // Each zero byte in the hole reads as a complete one-byte size of 0. The file ends where the
  // data chunk begins.
  writeSparse(file, head, dataAt);
  // Opened again without O_TRUNC, which would discard the head and the hole.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(dataAt)) !=
                    static_cast<ssize_t>(data.size())) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("write " + file.string());
  }
  ::close(fd);
}

void longReferencesTemplate(const fs::path& file, int references, std::uint64_t referenceBytes) {
  RepeatingDeflate deflate;
  deflate.literal(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n"
      "  <Sequence ObjectUID=\"s-1\" ClassID=\"c\" Version=\"9\">\n"
      "    <Name>Sequence Template</Name>\n    <TrackGroups>\n");
  for (int i = 0; i < references; ++i) {
    deflate.literal("      <TrackGroup Version=\"1\" Index=\"" + std::to_string(i) +
                    "\">\n        <First>x</First>\n        <Second ObjectRef=\"");
    // Each reference costs one compressed chunk plus copies of it, however long it is, while the
    // inflated text grows by references x referenceBytes.
    deflate.repeat("x", referenceBytes);
    deflate.literal("\"/>\n      </TrackGroup>\n");
  }
  deflate.literal("    </TrackGroups>\n  </Sequence>\n</PremiereData>\n");
  // gzip: deflate, no flags, no time, no extra flags, unknown system; then CRC and length.
  std::string bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  // The CRC and length are those of the inflated text, and the length is kept modulo 2^32 as gzip
  // requires.
  bytes += deflate.finish() + littleEndian(deflate.crc(), 4) +
           littleEndian(deflate.length() & 0xFFFFFFFF, 4);
  writeWhole(file, bytes);
}

void inflatingZip(const fs::path& file, std::uint64_t bytes) {
  RepeatingDeflate deflate;
  // Whole units of 4,096 zeros go in first and the remainder follows as a literal: 10 MiB + 100
  // bytes is 2,560 units, or ten copied blocks, and then 100 bytes.
  deflate.repeat(std::string(4096, '\0'), bytes / 4096);
  deflate.literal(std::string(bytes % 4096, '\0'));
  writeWhole(file, zipArchive({folderEntry("QOVA Project/"),
                               ZipEntry{"QOVA Project/04_Project Files/zeros.bin", 8,
                                        deflate.finish(), deflate.crc(), deflate.length()}}));
}

void manyEntriesZip(const fs::path& file, int entries) {
  std::vector<ZipEntry> all;
  all.reserve(static_cast<size_t>(entries) + 1);
  all.push_back(folderEntry("QOVA Project/"));
  for (int i = 0; i < entries; ++i) {
    // The number keeps the names distinct. An empty entry costs 76 bytes of headers plus its name
    // twice, so a one-digit entry takes 104 bytes.
    all.push_back(ZipEntry{"QOVA Project/" + std::to_string(i), 0, "", 0, 0});
  }
  writeWhole(file, zipArchive(all));
}

}  // namespace ardentwick::testing::HostileFiles
