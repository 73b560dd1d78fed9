#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ardentwick {

// Streaming XXH64. Copies share their state until one of them is fed (copy on write), so a
// value can be copied cheaply and each copy continues on its own.
class XXH64 {
 public:
  explicit XXH64(std::uint64_t seed = 0);

  void update(const void* bytes, size_t length);
  std::uint64_t digest() const;

  // The XXH64 (seed 0) of a whole regular file, opened without blocking (a FIFO or device
  // answers EINVAL at once), read bufferSize bytes at a time. Throws PosixError.
  static std::uint64_t hash(const std::filesystem::path& file, long bufferSize);
  // 16 lower-case hexadecimal digits, zero-padded.
  static std::string hex(std::uint64_t value);
  // The digest of a 16-digit text (either case); nothing for anything else.
  static std::optional<std::uint64_t> parseHex(std::string_view text);

 private:
  class State;
  std::shared_ptr<State> m_state;
};

}  // namespace ardentwick
