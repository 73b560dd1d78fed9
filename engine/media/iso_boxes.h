#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/media/byte_source.h"

namespace ardentwick::IsoBoxes {

// The project's walker of ISO base media boxes (size, type, body), shared by every reader of
// such files. It keeps no list: boxes are taken one at a time, and every box taken is counted
// against a budget that the whole walk of one file shares, so neither a box of millions of
// tiny boxes nor a deep nest costs more than the budget allows.

// A box header: the whole box's size (header included) and the header's length, 8 or 16.
struct Header {
  std::string type;
  std::uint64_t size = 0;
  std::uint64_t headerLength = 8;
};

// The header at the start of `bytes` (8 bytes, or 16 for a 64-bit size) of a box that may take
// at most `room` bytes. Size 0 runs to the end of the room when `zeroRunsToEnd` and is refused
// otherwise. Nothing when the header is cut off, its size is below its header's length, or the
// box needs more than the room.
std::optional<Header> header(std::span<const std::byte> bytes, std::uint64_t room,
                             bool zeroRunsToEnd);

// How many more boxes one walk may take.
class Budget {
 public:
  explicit Budget(std::uint64_t boxes) : m_left(boxes) {}
  // False, and so forever after, once the budget is spent.
  bool take() {
    if (m_left == 0) return false;
    --m_left;
    return true;
  }
  bool spent() const { return m_left == 0; }

 private:
  std::uint64_t m_left;
};

// A box in memory: its type and body (the bytes after the header), a view into the walked bytes.
struct Box {
  std::string type;
  std::span<const std::byte> body;
};

// The boxes of a byte range in order, up to the first malformed one or the end of the budget.
// Size 0 runs to the end of the range.
class Walk {
 public:
  Walk(std::span<const std::byte> bytes, Budget& budget) : m_bytes(bytes), m_budget(&budget) {}
  std::optional<Box> next();

 private:
  std::span<const std::byte> m_bytes;
  Budget* m_budget;
  std::uint64_t m_position = 0;
  bool m_over = false;
};

// The first box of a type in a byte range, or nothing.
std::optional<Box> first(std::span<const std::byte> bytes, std::string_view type, Budget& budget);

// The same walk over a stretch of a file, reading each header as it is taken, so that a box is
// never held whole: what a reader needs of a body it reads itself.
struct Range {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  std::uint64_t end() const { return offset + length; }
};

// A box in a file: its type and where its body lies.
struct FileBox {
  std::string type;
  Range body;
};

class FileWalk {
 public:
  FileWalk(BufferedBytes& bytes, Range range, Budget& budget)
      : m_bytes(&bytes), m_range(range), m_budget(&budget) {}
  // Nothing also when a header cannot be read.
  std::optional<FileBox> next();

 private:
  BufferedBytes* m_bytes;
  Range m_range;
  Budget* m_budget;
  std::uint64_t m_position = 0;  // from the range's start
  bool m_over = false;
};

std::optional<FileBox> first(BufferedBytes& bytes, Range range, std::string_view type,
                             Budget& budget);

}  // namespace ardentwick::IsoBoxes
