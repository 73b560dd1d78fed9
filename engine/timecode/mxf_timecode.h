#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "engine/platform/file_calls.h"
#include "engine/timecode/timecode.h"

namespace ardentwick::MXFTimecode {

// The start timecode of an MXF file from its header metadata: the material packages' tracks
// (then the first source package's) through their sequences to the first timecode component.
// Reads 66,560 bytes to find the header partition pack, then the pack and its header metadata,
// 4 MiB at most in all; never the essence. Nothing when any of it is missing or unusable.
// Each package, track and sequence is followed once however often the file names it, and the
// sets kept and references followed are capped, so a hostile header costs no more than a
// large real one. Throws Cancelled when `stop` is requested during the walk.
std::optional<ClipTimecode> read(const std::filesystem::path& file,
                                 FileCalls& calls = systemFileCalls(), std::stop_token stop = {});

// The same over bytes read from the start of a file.
std::optional<ClipTimecode> parse(std::span<const std::byte> bytes, std::stop_token stop = {});

// The offset of the first header partition pack key at offsets 0 to 65,536.
std::optional<std::int64_t> firstPartitionPack(std::span<const std::byte> bytes);

struct HeaderPack {
  std::int64_t end = 0;  // just after the pack's value
  std::uint64_t headerByteCount = 0;
};
// The partition pack whose key is at `offset`; nothing when its value is cut off or shorter
// than 40 bytes.
std::optional<HeaderPack> headerPack(std::span<const std::byte> bytes, std::int64_t offset);

struct BerLength {
  std::int64_t length = 0;
  std::int64_t size = 0;  // bytes the length field takes
};
// A BER length: short form, or 0x81 to 0x88 followed by that many bytes. Indefinite (0x80),
// longer forms and lengths beyond the signed 64-bit range are refused.
std::optional<BerLength> berLength(std::span<const std::byte> bytes, std::int64_t offset);

using Uid = std::array<std::byte, 16>;
// A batch of 16-byte UIDs: count, item length 16, then the items.
std::optional<std::vector<Uid>> uidBatch(std::optional<std::span<const std::byte>> bytes);

}  // namespace ardentwick::MXFTimecode
