#include "tests/support/hostile_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ardentwick::testing::HostileFiles {

namespace {

namespace fs = std::filesystem;

std::string bigEndian(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = width - 1; i >= 0; --i) {
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  return bytes;
}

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
  while (done < head.size()) {
    const ssize_t put = ::write(fd, head.data() + done, head.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ::close(fd);
      throw std::runtime_error("write " + file.string() + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  if (size > head.size() && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    throw std::runtime_error("ftruncate " + file.string() + ": " + std::strerror(errno));
  }
  ::close(fd);
}

// --- QuickTime boxes ---

std::string box(std::string_view type, std::string_view body) {
  return bigEndian(8 + body.size(), 4) + std::string(type) + std::string(body);
}

std::string fullBox(std::string_view type, std::uint32_t flags, std::string_view body) {
  return box(type, bigEndian(flags, 4) + std::string(body));
}

const std::string kFileType = box("ftyp", "qt  " + bigEndian(0, 4) + "qt  ");

std::string movieHeader(std::uint32_t duration, int nextTrack) {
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
  std::string entry = std::string(6, '\0') + bigEndian(1, 2) + std::string(16, '\0') +
                      bigEndian(16, 2) + bigEndian(16, 2) + bigEndian(0x480000, 4) +
                      bigEndian(0x480000, 4) + bigEndian(0, 4) + bigEndian(1, 2) +
                      std::string(32, '\0') + bigEndian(24, 2) + bigEndian(0xFFFF, 2);
  std::string table = fullBox("stsd", 0, bigEndian(1, 4) + box("raw ", entry));
  table += fullBox("stts", 0, bigEndian(1, 4) + bigEndian(samples, 4) + bigEndian(1, 4));
  table += fullBox("stsc", 0,
                   bigEndian(1, 4) + bigEndian(1, 4) + bigEndian(samples, 4) + bigEndian(1, 4));
  table += fullBox("stsz", 0, bigEndian(1, 4) + bigEndian(samples, 4));
  table += fullBox("stco", 0, bigEndian(1, 4) + bigEndian(chunkOffset, 4));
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
constexpr std::uint32_t kFlacBlock = 65535;

// One frame of `samples` samples per channel, every channel a constant 0 of 16 bits.
std::string silentFrame(std::uint32_t number, std::uint32_t samples) {
  // Fixed block size; block size and rate (in kHz) follow the header; 8 channels of 16 bits.
  std::string frame("\xFF\xF8\x7C\x78", 4);
  frame += codedNumber(number);
  frame += bigEndian(samples - 1, 2);
  frame += bigEndian(kFlacRate / 1000, 1);
  frame.push_back(static_cast<char>(crc8(frame)));
  for (int channel = 0; channel < kFlacChannels; ++channel) frame += std::string(3, '\0');
  frame += bigEndian(crc16(frame), 2);
  return frame;
}

std::string streamInfo(std::uint64_t totalSamples) {
  std::string info =
      bigEndian(kFlacBlock, 2) + bigEndian(kFlacBlock, 2) + bigEndian(0, 3) + bigEndian(0, 3);
  const std::uint64_t packed = std::uint64_t{kFlacRate} << 44 |
                               std::uint64_t{kFlacChannels - 1} << 41 | std::uint64_t{15} << 36 |
                               (totalSamples & 0xFFFFFFFFFULL);
  info += bigEndian(packed, 8);
  return info + std::string(16, '\0');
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
  const std::uint64_t size = head.size() + mediaBytes;
  head += std::string(static_cast<std::size_t>(std::min<std::uint64_t>(mediaBytes, 64)), '\0');
  writeSparse(file, head, size);
}

void largeMovieBox(const fs::path& file, std::uint64_t payloadBytes) {
  const std::string header = movieHeader(250, 1);
  std::string head = kFileType + bigEndian(8 + payloadBytes, 4) + "moov" + header;
  head += bigEndian(payloadBytes - header.size(), 4) + "free";
  writeSparse(file, head, kFileType.size() + 8 + payloadBytes);
}

void wavOfEmptyChunks(const fs::path& file, std::uint64_t bytes) {
  std::string bext(602, '\0');
  const std::string originator = "ZOOM F8n";
  bext.replace(256, originator.size(), originator);
  bext.replace(338, 8, littleEndian(172'800'000, 8));
  const std::string tail = chunk("bext", bext) + chunk("data", std::string(2, '\0'));
  std::string body = "WAVE" + chunk("fmt ", pcmFormat(1, 48000, 16));
  const std::uint64_t empty =
      bytes > body.size() + tail.size() + 8 ? (bytes - body.size() - tail.size() - 8) / 8 : 0;
  body.reserve(static_cast<std::size_t>(body.size() + empty * 8 + tail.size()));
  const std::string emptyChunk = chunk("JUNK", "");
  for (std::uint64_t i = 0; i < empty; ++i) body += emptyChunk;
  body += tail;
  writeSparse(file, "RIFF" + littleEndian(body.size(), 4) + body, 0);
}

void flacSilence(const fs::path& file, double seconds, bool statesLength) {
  const auto total = static_cast<std::uint64_t>(std::llround(seconds * kFlacRate));
  std::string frames;
  std::uint32_t number = 0;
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
  if (statesLength) body += chunk("fact", littleEndian(total, 4));
  body += chunk("data", frames);
  writeSparse(file, "RIFF" + littleEndian(body.size(), 4) + body, 0);
}

void eightBitSound(const fs::path& file, std::uint64_t dataBytes) {
  pcmSound(file, 8, 1000, 8, dataBytes);
}

void pcmSound(const fs::path& file, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
              std::uint64_t dataBytes) {
  std::string head =
      "WAVE" + chunk("fmt ", pcmFormat(channels, rate, bits)) + "data" + littleEndian(dataBytes, 4);
  head = "RIFF" + littleEndian(head.size() + dataBytes, 4) + head;
  writeSparse(file, head, head.size() + dataBytes);
}

}  // namespace ardentwick::testing::HostileFiles
