/*
 * Decodes big-endian box headers and steps from box to box, in memory or through a buffered file.
 * Both walks pass the bytes they have left as the room, so an accepted size cannot carry the
 * position past the end. The first failed step ends a walk for good, and next() answers alike for
 * a normal end, a malformed header and a spent budget. Both searches charge the caller's budget
 * for the boxes they skip too.
 */
#include "engine/media/iso_boxes.h"

namespace ardentwick::IsoBoxes {

namespace {

// The caller must ensure that offset + width lies within `bytes`. Bytes 00 00 01 02 give 258.
std::uint64_t bigEndian(std::span<const std::byte> bytes, size_t offset, size_t width) {
  std::uint64_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value = value << 8 | std::to_integer<std::uint64_t>(bytes[offset + i]);
  return value;
}

}  // namespace

std::optional<Header> header(std::span<const std::byte> bytes, std::uint64_t room,
                             bool zeroRunsToEnd) {
  if (bytes.size() < 8 || room < 8) return std::nullopt;
  Header result;
  result.type.assign(reinterpret_cast<const char*>(bytes.data()) + 4, 4);
  result.size = bigEndian(bytes, 0, 4);
  if (result.size == 0) {
    if (!zeroRunsToEnd) return std::nullopt;
    result.size = room;
  } else if (result.size == 1) {
    if (bytes.size() < 16) return std::nullopt;
    result.size = bigEndian(bytes, 8, 8);
    result.headerLength = 16;
  }
  // The lower bound keeps the body length from wrapping below zero and makes each step advance: a
  // size of 5 is refused.
  if (result.size < result.headerLength || result.size > room) return std::nullopt;
  return result;
}

std::optional<Box> Walk::next() {
  if (m_over) return std::nullopt;
  const std::span<const std::byte> rest = m_bytes.subspan(m_position);
  std::optional<Header> found = header(rest, rest.size(), true);
  // The header is tested first, so a malformed one costs no budget.
  if (!found || !m_budget->take()) {
    m_over = true;
    return std::nullopt;
  }
  m_position += found->size;
  return Box{std::move(found->type),
             rest.subspan(found->headerLength, found->size - found->headerLength)};
}

std::optional<Box> first(std::span<const std::byte> bytes, std::string_view type, Budget& budget) {
  Walk walk(bytes, budget);
  while (std::optional<Box> box = walk.next()) {
    if (box->type == type) return box;
  }
  return std::nullopt;
}

std::optional<FileBox> FileWalk::next() {
  if (m_over) return std::nullopt;
  const std::uint64_t at = m_range.offset + m_position;
  const std::uint64_t room = m_range.length - m_position;
  // Sixteen bytes cover the longer header form; header() checks how many it got.
  std::optional<std::span<const std::byte>> head = m_bytes->at(at, 16, m_range.end());
  std::optional<Header> found;
  if (head) found = header(*head, room, true);
  if (!found || !m_budget->take()) {
    m_over = true;
    return std::nullopt;
  }
  m_position += found->size;
  return FileBox{std::move(found->type),
                 Range{at + found->headerLength, found->size - found->headerLength}};
}

std::optional<FileBox> first(BufferedBytes& bytes, Range range, std::string_view type,
                             Budget& budget) {
  FileWalk walk(bytes, range, budget);
  while (std::optional<FileBox> box = walk.next()) {
    if (box->type == type) return box;
  }
  return std::nullopt;
}

}  // namespace ardentwick::IsoBoxes
