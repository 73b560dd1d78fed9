#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/platform/file_calls.h"
#include "engine/timecode/timecode.h"

// Builders for the byte layouts the timecode readers walk, and a seam that counts what they read.
namespace ardentwick::timecode_testing {

inline std::string littleEndian(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

inline std::string bigEndian(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = width - 1; i >= 0; --i)
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

inline std::string bytes(std::initializer_list<int> values) {
  std::string result;
  for (int value : values) result.push_back(static_cast<char>(value));
  return result;
}

// --- RIFF / RF64 ---

// A chunk with its pad byte when the body is odd; `size` overrides the size field.
inline std::string chunk(std::string_view code, std::string_view body,
                         std::optional<std::uint32_t> size = std::nullopt) {
  std::string result(code);
  result += littleEndian(size.value_or(static_cast<std::uint32_t>(body.size())), 4);
  result += body;
  if (body.size() % 2 == 1) result.push_back('\0');
  return result;
}

inline std::string fmtBody(std::uint32_t sampleRate, std::uint16_t blockAlignment,
                           std::uint16_t channels = 2) {
  return littleEndian(1, 2) + littleEndian(channels, 2) + littleEndian(sampleRate, 4) +
         littleEndian(std::uint64_t{sampleRate} * blockAlignment, 4) +
         littleEndian(blockAlignment, 2) + littleEndian(16, 2);
}

// A bext body of 602 bytes with the time reference at 338.
inline std::string bextBody(std::uint64_t timeReference, size_t size = 602) {
  std::string body(size, '\0');
  std::string reference = littleEndian(timeReference, 8);
  for (size_t i = 0; i < 8 && 338 + i < size; ++i) body[338 + i] = reference[i];
  return body;
}

inline std::string ds64Body(std::uint64_t dataSize) {
  return littleEndian(0, 8) + littleEndian(dataSize, 8) + littleEndian(0, 8) + littleEndian(0, 4);
}

inline std::string wave(std::string_view form, const std::string& chunks) {
  return std::string(form) + littleEndian(4 + chunks.size(), 4) + "WAVE" + chunks;
}

// --- ISO base media boxes ---

inline std::string box(std::string_view type, std::string_view body) {
  return bigEndian(8 + body.size(), 4) + std::string(type) + std::string(body);
}

inline std::string largeBox(std::string_view type, std::string_view body) {
  return bigEndian(1, 4) + std::string(type) + bigEndian(16 + body.size(), 8) + std::string(body);
}

inline std::string mvhd(int version, std::uint64_t timeScale, std::uint64_t duration) {
  std::string body = bytes({version, 0, 0, 0});
  if (version == 1) {
    body += bigEndian(0, 8) + bigEndian(0, 8) + bigEndian(timeScale, 4) + bigEndian(duration, 8);
  } else {
    body += bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(timeScale, 4) + bigEndian(duration, 4);
  }
  body += std::string(80, '\0');
  return box("mvhd", body);
}

struct TrackSpec {
  std::string handler = "tmcd";
  std::string format = "tmcd";
  std::uint32_t flags = 0;
  std::uint32_t timeScale = 25;
  std::uint32_t frameDuration = 1;
  std::uint64_t chunkOffset = 0;
  bool largeOffsets = false;  // co64 instead of stco
  bool emptyStco = false;     // an stco with no entries before the co64
  bool descriptions = true;   // an stsd at all
};

inline std::string track(const TrackSpec& spec) {
  std::string handler = box("hdlr", bytes({0, 0, 0, 0}) + "mhlr" + spec.handler +
                                        std::string(12, '\0') + std::string(1, '\0'));
  std::string entry = bigEndian(0, 4) + spec.format + std::string(6, '\0') + bigEndian(1, 2) +
                      bigEndian(0, 4) + bigEndian(spec.flags, 4) + bigEndian(spec.timeScale, 4) +
                      bigEndian(spec.frameDuration, 4) + bytes({25, 0});
  entry.replace(0, 4, bigEndian(entry.size(), 4));
  std::string table;
  if (spec.descriptions) table += box("stsd", bytes({0, 0, 0, 0}) + bigEndian(1, 4) + entry);
  if (spec.largeOffsets) {
    if (spec.emptyStco) table += box("stco", bytes({0, 0, 0, 0}) + bigEndian(0, 4));
    table += box("co64", bytes({0, 0, 0, 0}) + bigEndian(1, 4) + bigEndian(spec.chunkOffset, 8));
  } else {
    table += box("stco", bytes({0, 0, 0, 0}) + bigEndian(1, 4) + bigEndian(spec.chunkOffset, 4));
  }
  return box("trak", box("mdia", handler + box("minf", box("stbl", table))));
}

// --- MXF ---

inline std::string berLength(std::uint64_t length) {
  if (length < 0x80) return bytes({static_cast<int>(length)});
  return bytes({0x88}) + bigEndian(length, 8);
}

inline std::string klv(std::string_view key, std::string_view value) {
  return std::string(key) + berLength(value.size()) + std::string(value);
}

// A header partition pack key (byte 13 = 0x02); `version` is byte 7.
inline std::string partitionKey(int kind = 0x02, int version = 0x01) {
  return bytes({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, version, 0x0D, 0x01, 0x02, 0x01, 0x01,
                kind, 0x04, 0x00});
}

inline std::string partitionPack(std::uint64_t headerByteCount, int kind = 0x02) {
  std::string value = std::string(32, '\0') + bigEndian(headerByteCount, 8) + std::string(48, '\0');
  return klv(partitionKey(kind), value);
}

inline std::string setKey(int kind) {
  return bytes({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01,
                kind, 0x00});
}

inline std::string uid(int number) { return bigEndian(0xA0A0, 8) + bigEndian(number, 8); }

inline std::string item(std::uint16_t tag, std::string_view value) {
  return bigEndian(tag, 2) + bigEndian(value.size(), 2) + std::string(value);
}

inline std::string uidBatch(std::initializer_list<int> numbers) {
  std::string batch = bigEndian(numbers.size(), 4) + bigEndian(16, 4);
  for (int number : numbers) batch += uid(number);
  return batch;
}

// --- reading ---

// Counts the bytes read through the seam, on every thread.
class CountingFileCalls : public FileCalls {
 public:
  ssize_t read(int fd, void* buffer, size_t count) override {
    return counted(FileCalls::read(fd, buffer, count));
  }
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    return counted(FileCalls::pread(fd, buffer, count, offset));
  }
  std::uint64_t bytesRead() const { return m_bytes; }

 private:
  ssize_t counted(ssize_t result) {
    if (result > 0) m_bytes += static_cast<std::uint64_t>(result);
    return result;
  }
  std::atomic<std::uint64_t> m_bytes = 0;
};

// The bytes this thread has read through system calls (rchar).
// The calling thread's rchar, and how many bytes reading it cost: the kernel counts the read
// of its own io file, whose length changes with the digits of every figure in it.
struct ThreadBytes {
  std::uint64_t rchar = 0;
  std::uint64_t cost = 0;
};

inline ThreadBytes threadBytesRead() {
  std::ifstream io("/proc/thread-self/io");
  const std::string text((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
  std::istringstream fields(text);
  std::string key;
  std::uint64_t value = 0;
  while (fields >> key >> value) {
    if (key == "rchar:") return ThreadBytes{value, text.size()};
  }
  return ThreadBytes{0, text.size()};
}

// What one read cost: bytes counted by the kernel for the calling thread, and by the seam.
struct CountedRead {
  TimecodeReadResult result;
  std::uint64_t thread = 0;
  std::uint64_t seam = 0;
};

template <typename Read>
CountedRead readCounted(Read read, const std::filesystem::path& file) {
  CountingFileCalls calls;
  const ThreadBytes before = threadBytesRead();
  TimecodeReadResult result = read(file, calls);
  const ThreadBytes after = threadBytesRead();
  return CountedRead{result, after.rchar - before.rchar - before.cost, calls.bytesRead()};
}

// Writes `head`, a hole of `hole` bytes (sparse: it costs no disk), then `tail`.
inline void writeSparse(const std::filesystem::path& path, const std::string& head,
                        std::uint64_t hole, const std::string& tail) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  const auto tailAt = static_cast<off_t>(head.size() + hole);
  const bool written =
      ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
      ::pwrite(fd, tail.data(), tail.size(), tailAt) == static_cast<ssize_t>(tail.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace ardentwick::timecode_testing
