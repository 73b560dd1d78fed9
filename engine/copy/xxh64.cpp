/*
 * Computes XXH64 digests with the xxHash library, fed piece by piece or over a whole file, and
 * turns them into hexadecimal text and back. Copies of a hasher point at one library state, and
 * update moves a hasher to a state of its own before feeding a shared one. The whole-file hash
 * sends each block it reads through that same update.
 */
#include "engine/copy/xxh64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"

namespace ardentwick {

class XXH64::State {
 public:
  State() : m_raw(XXH64_createState()) {
    if (m_raw == nullptr) {
      std::fputs("XXH64_createState failed\n", stderr);
      std::abort();
    }
  }
  ~State() { XXH64_freeState(m_raw); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  XXH64_state_t* raw() const { return m_raw; }

 private:
  XXH64_state_t* m_raw;
};

XXH64::XXH64(std::uint64_t seed) : m_state(std::make_shared<State>()) {
  XXH64_reset(m_state->raw(), seed);
}

void XXH64::update(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  // Feeding a state that another hasher still holds would change that hasher's digest too, so its
  // progress is cloned first.
  if (m_state.use_count() > 1) {
    auto own = std::make_shared<State>();
    XXH64_copyState(own->raw(), m_state->raw());
    m_state = std::move(own);
  }
  XXH64_update(m_state->raw(), bytes, length);
}

std::uint64_t XXH64::digest() const { return XXH64_digest(m_state->raw()); }

std::uint64_t XXH64::hash(const std::filesystem::path& file, long bufferSize) {
  if (bufferSize <= 0) {
    std::fputs("XXH64::hash: bufferSize must be positive\n", stderr);
    std::abort();
  }
  FileCalls& calls = systemFileCalls();
  UniqueFd handle = files::openRegular(file, calls);
  const int fd = handle.get();
  XXH64 hasher;
  // A small file gets a small buffer: the template archive is hashed with an 8 MiB one.
  size_t size = static_cast<size_t>(bufferSize);
  struct stat info {};
  if (calls.fstat(fd, &info) == 0 && info.st_size >= 0 &&
      static_cast<std::uintmax_t>(info.st_size) < size) {
    // The spare byte lets one read come back short of the buffer: a 10000-byte file gets 10001
    // bytes, a 100-byte file 4096, and neither more than bufferSize.
    size = std::max<size_t>(static_cast<size_t>(info.st_size) + 1, 4096);
    size = std::min(size, static_cast<size_t>(bufferSize));
  }
  std::vector<unsigned char> buffer(size);
  // The size from fstat only picks the buffer; the loop ends at a read of 0 bytes, so a file that
  // has grown is still hashed to its end.
  while (true) {
    ssize_t got = calls.read(fd, buffer.data(), buffer.size());
    if (got < 0) throw PosixError("read", file, static_cast<int>(-got));
    if (got == 0) break;
    hasher.update(buffer.data(), static_cast<size_t>(got));
  }
  return hasher.digest();
}

std::string XXH64::hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::optional<std::uint64_t> XXH64::parseHex(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Each digit adds four low bits: "1f" at the end gives 1, then 16 + 15 = 31. Sixteen digits
    // fill the 64 bits exactly.
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace ardentwick
