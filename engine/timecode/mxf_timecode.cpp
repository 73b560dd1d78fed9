/*
 * Finds the header partition pack near the start of the bytes, indexes the metadata sets behind it
 * by their instance UID, then follows UID references from package to track to sequence until a
 * component yields a start timecode. The sets are views into the caller's bytes, so those bytes
 * must outlive the index and the walk over it. One Walk object serves both the scan and the
 * search, so both draw on a single step budget and answer the same stop request. Malformed data
 * gives an empty result, or ends the scan with the sets gathered so far still searched.
 */
#include "engine/timecode/mxf_timecode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "engine/platform/error.h"
#include "engine/timecode/byte_reading.h"
#include "engine/timecode/media_file.h"

namespace ardentwick::MXFTimecode {

namespace {

// A key found at the last permitted offset, 65,536, still has 1,024 bytes after that offset for
// its key, length field and value.
constexpr std::uint64_t kFirstRead = 65536 + 1024;
constexpr std::int64_t kLastPackOffset = 65536;
// Counted from offset 0, so bytes in front of the pack use up part of it.
constexpr std::uint64_t kMostRead = 4 * 1024 * 1024;
// No real header holds this many sets or references; a file that does is read no further.
constexpr size_t kMostSets = 65536;
// The scan in parse draws on this budget too, one step for each key it reads.
constexpr std::uint64_t kMostReferences = 1 << 20;
// How often the walks look at the stop request.
constexpr std::uint64_t kStopCheckInterval = 4096;

// These tags are compared with the first two bytes of a local set item, read big-endian. A tag
// used with item() must also stand in kUsedTags, or its value is dropped while the set is read.
constexpr std::uint16_t kInstanceUid = 0x3C0A;
constexpr std::uint16_t kTracks = 0x4403;
constexpr std::uint16_t kSequence = 0x4803;
constexpr std::uint16_t kEditRate = 0x4B01;
constexpr std::uint16_t kStructuralComponents = 0x1001;
constexpr std::uint16_t kDuration = 0x0202;
constexpr std::uint16_t kStartTimecode = 0x1501;
constexpr std::uint16_t kRoundedTimecodeBase = 0x1502;
constexpr std::uint16_t kDropFrame = 0x1503;

// Byte 7 of every key is the registry version and is never compared.
constexpr std::array<std::uint8_t, 14> kPartitionPackPrefix = {
    0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x00, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02};
// Holds key bytes 0 to 13; matches() tests bytes 14 and 15 itself.
constexpr std::array<std::uint8_t, 14> kSetPrefix = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01,
                                                     0x00, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01};

// Each value is what byte 14 of a set's key must hold for that kind.
enum class SetKind : std::uint8_t {
  materialPackage = 0x36,
  sourcePackage = 0x37,
  track = 0x3B,
  sequence = 0x0F,
  timecodeComponent = 0x14,
};

// The items of the tags the reader uses; the others are stepped over, so a set costs the same
// whatever it holds.
constexpr std::array<std::uint16_t, 9> kUsedTags = {kInstanceUid,
                                                    kTracks,
                                                    kSequence,
                                                    kEditRate,
                                                    kStructuralComponents,
                                                    kDuration,
                                                    kStartTimecode,
                                                    kRoundedTimecodeBase,
                                                    kDropFrame};

// The key and items are spans, not copies: a set is valid only as long as the header bytes it was
// read from.
struct MXFSet {
  std::span<const std::byte> key;
  std::array<std::optional<std::span<const std::byte>>, kUsedTags.size()> items;

  // A tag outside kUsedTags gives the same empty answer as an item the set lacks.
  std::optional<std::span<const std::byte>> item(std::uint16_t tag) const {
    for (size_t i = 0; i < kUsedTags.size(); ++i) {
      if (kUsedTags[i] == tag) return items[i];
    }
    return std::nullopt;
  }
  // A tag that occurs twice in one set keeps its last value.
  void store(std::uint16_t tag, std::span<const std::byte> value) {
    for (size_t i = 0; i < kUsedTags.size(); ++i) {
      if (kUsedTags[i] == tag) items[i] = value;
    }
  }
};

using Sets = std::map<Uid, MXFSet>;

std::optional<std::uint64_t> big(std::span<const std::byte> bytes, std::int64_t offset,
                                 std::int64_t width) {
  return ByteReading::uint(bytes, offset, width, true);
}

// Compares the prefix except byte 7, then the kind in byte 14, and requires byte 15 to be zero.
// Keys that differ only in registry version are therefore the same kind.
bool matches(std::span<const std::byte> key, SetKind kind) {
  if (key.size() != 16) return false;
  for (size_t i = 0; i < kSetPrefix.size(); ++i) {
    if (i != 7 && std::to_integer<std::uint8_t>(key[i]) != kSetPrefix[i]) return false;
  }
  return std::to_integer<std::uint8_t>(key[14]) == static_cast<std::uint8_t>(kind) &&
         key[15] == std::byte{0};
}

// The size must be exactly 16: a longer item is refused, not cut.
std::optional<Uid> uidOf(std::span<const std::byte> bytes) {
  if (bytes.size() != 16) return std::nullopt;
  Uid uid;
  std::copy(bytes.begin(), bytes.end(), uid.begin());
  return uid;
}

// A local set's items (2-byte tags and lengths); nothing when an item runs past the end.
std::optional<MXFSet> localSet(std::span<const std::byte> key, std::span<const std::byte> value) {
  MXFSet set{key, {}};
  size_t position = 0;
  // The position never passes the end, so the subtraction cannot wrap. With 10 bytes and a first
  // item of length 4, the position moves to 8 and the 2 bytes left over end the loop without
  // failing the set.
  while (value.size() - position >= 4) {
    const auto at = static_cast<std::int64_t>(position);
    const auto tag = static_cast<std::uint16_t>(*big(value, at, 2));
    const std::uint64_t length = *big(value, at + 2, 2);
    // Compared by subtraction, after the 4 bytes of tag and length are known to be there, so the
    // subspan below stays inside the value.
    if (value.size() - position - 4 < length) return std::nullopt;
    set.store(tag, value.subspan(position + 4, length));
    position += 4 + length;
  }
  return set;
}

std::optional<std::int32_t> signed32(std::span<const std::byte> bytes, std::int64_t offset) {
  std::optional<std::uint64_t> value = big(bytes, offset, 4);
  if (!value) return std::nullopt;
  // Going through 32 unsigned bits keeps the sign: FF FF FF FF becomes -1, which the test for a
  // positive edit rate then rejects.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::optional<std::int64_t> signed64(std::optional<std::span<const std::byte>> bytes) {
  if (!bytes) return std::nullopt;
  std::optional<std::uint64_t> value = big(*bytes, 0, 8);
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// The clip timecode a timecode component gives with its track's edit rate (when both numbers
// are above 0) and its sequence's duration.
std::optional<ClipTimecode> clipFrom(const MXFSet* component, std::optional<std::int32_t> numerator,
                                     std::optional<std::int32_t> denominator,
                                     std::optional<std::int64_t> sequenceDuration) {
  // Both must be positive, as the duration below divides by the numerator.
  const bool hasEditRate = numerator && denominator && *numerator > 0 && *denominator > 0;
  std::optional<std::span<const std::byte>> baseItem = component->item(kRoundedTimecodeBase);
  std::optional<std::span<const std::byte>> startItem = component->item(kStartTimecode);
  // The base needs 2 bytes and the start 8; checking the sizes here is what lets the reads below
  // be dereferenced untested.
  if (!baseItem || baseItem->size() < 2 || !startItem || startItem->size() < 8) {
    return std::nullopt;
  }
  const std::uint64_t base = *big(*baseItem, 0, 2);
  const auto start = static_cast<std::int64_t>(*big(*startItem, 0, 8));
  std::optional<std::span<const std::byte>> dropItem = component->item(kDropFrame);
  // A missing or empty item means non-drop; any non-zero first byte means drop frame.
  const bool dropFrame = dropItem && !dropItem->empty() && (*dropItem)[0] != std::byte{0};

  std::optional<FrameRate> rate;
  if (hasEditRate) {
    std::optional<FrameRate> nearest =
        FrameRates::nearest(static_cast<double>(*numerator) / static_cast<double>(*denominator));
    // The edit rate is believed only if its nominal rate agrees with the component's base.
    // 30000/1001 with base 30 can give 29.97 even without the drop flag, while 25/1 with base 50
    // falls through to the switch, which picks 50.
    if (nearest && static_cast<std::uint64_t>(FrameRates::nominal(*nearest)) == base) {
      rate = nearest;
    }
  }
  if (!rate) {
    // With the base alone, the drop flag tells 29.97 from 30 and 59.94 from 60. Base 24 gives 24,
    // as nothing here points to 23.976.
    switch (base) {
      case 24:
        rate = FrameRate::fps24;
        break;
      case 25:
        rate = FrameRate::fps25;
        break;
      case 30:
        rate = dropFrame ? FrameRate::fps29_97 : FrameRate::fps30;
        break;
      case 50:
        rate = FrameRate::fps50;
        break;
      case 60:
        rate = dropFrame ? FrameRate::fps59_94 : FrameRate::fps60;
        break;
      default:
        return std::nullopt;
    }
  }
  // The start is a frame count that must lie within one day: at 25 fps it must be below 2,160,000.
  // A stored value above the signed range has turned negative and is refused as well.
  if (start < 0 || start >= std::int64_t{FrameRates::nominal(*rate)} * 86400) return std::nullopt;

  std::optional<std::int64_t> units = signed64(component->item(kDuration));
  // The component's own duration comes first; when it is absent, zero or negative, the sequence's
  // is used. If neither is positive, the clip is still returned with a duration of 0.
  if (!units || *units <= 0) units = sequenceDuration;
  double duration = 0;
  if (units && *units > 0) {
    // Durations count edit units, so seconds are units times denominator over numerator: 300 units
    // at 30000/1001 last 10.01 seconds. Without an edit rate the units are taken as frames of the
    // chosen rate.
    duration = hasEditRate ? static_cast<double>(*units) * *denominator / *numerator
                           : static_cast<double>(*units) / FrameRates::framesPerSecond(*rate);
    if (!std::isfinite(duration)) return std::nullopt;
  }
  return ClipTimecode{Timecode(start, *rate, dropFrame), *rate, duration, TimecodeSource::mxf};
}

// One walk from the packages to a timecode: every package, track and sequence is visited once
// however often it is named, the references followed are counted against a cap, and the stop
// request is looked at as it goes.
class Walk {
 public:
  // Keeps a reference to the sets, so the map may be filled after construction but must outlive
  // the walk.
  Walk(const Sets& sets, std::stop_token stop) : m_sets(sets), m_stop(std::move(stop)) {}

  std::optional<ClipTimecode> fromPackage(const Uid& package) {
    // Recording the package before looking it up makes a repeated UID end here at once.
    if (!m_packages.insert(package).second) return std::nullopt;
    auto found = m_sets.find(package);
    if (found == m_sets.end()) return std::nullopt;
    std::optional<std::vector<Uid>> tracks = uidBatch(found->second.item(kTracks));
    if (!tracks) return std::nullopt;
    for (const Uid& track : *tracks) {
      if (!step()) return std::nullopt;
      // The first track that yields a timecode wins; tracks that yield nothing are passed over.
      if (std::optional<ClipTimecode> clip = fromTrack(track)) return clip;
    }
    return std::nullopt;
  }

  // Called before each key scanned or reference followed. Once the cap is passed it stays false,
  // so every loop that asks winds down. The stop request is polled at step 4,096, 8,192 and so on,
  // and leaves by exception, not by an empty result.
  bool step() {
    if (++m_references > kMostReferences) return false;
    if (m_references % kStopCheckInterval == 0 && m_stop.stop_requested()) throw Cancelled();
    return true;
  }

 private:
  std::optional<ClipTimecode> fromTrack(const Uid& trackUid) {
    // A track gives the same answer every time: nothing, or it would have ended the walk.
    if (!m_tracks.insert(trackUid).second) return std::nullopt;
    auto track = m_sets.find(trackUid);
    if (track == m_sets.end() || !matches(track->second.key, SetKind::track)) return std::nullopt;
    std::optional<std::span<const std::byte>> reference = track->second.item(kSequence);
    if (!reference) return std::nullopt;
    std::optional<Uid> referenceUid = uidOf(*reference);
    if (!referenceUid) return std::nullopt;
    auto referenced = m_sets.find(*referenceUid);
    if (referenced == m_sets.end()) return std::nullopt;

    std::optional<std::int32_t> numerator;
    std::optional<std::int32_t> denominator;
    // The edit rate is two signed 32-bit numbers, numerator then denominator. An item cut short
    // leaves one of them empty, and clipFrom then works from the timecode base alone.
    if (std::optional<std::span<const std::byte>> editRate = track->second.item(kEditRate)) {
      numerator = signed32(*editRate, 0);
      denominator = signed32(*editRate, 4);
    }
    // A track may name a timecode component directly, with no sequence between; then there is no
    // sequence duration to fall back on.
    if (matches(referenced->second.key, SetKind::timecodeComponent)) {
      return clipFrom(&referenced->second, numerator, denominator, std::nullopt);
    }
    if (!matches(referenced->second.key, SetKind::sequence)) return std::nullopt;
    const MXFSet* component = firstTimecodeComponent(*referenceUid, referenced->second);
    if (component == nullptr) return std::nullopt;
    return clipFrom(component, numerator, denominator,
                    signed64(referenced->second.item(kDuration)));
  }

  // The sequence's first component that is a timecode component; looked for once per sequence,
  // as several tracks may name one sequence.
  const MXFSet* firstTimecodeComponent(const Uid& sequenceUid, const MXFSet& sequence) {
    auto known = m_components.find(sequenceUid);
    // A null entry is an answer too: this sequence was searched and holds no timecode component.
    if (known != m_components.end()) return known->second;
    const MXFSet* component = nullptr;
    if (std::optional<std::vector<Uid>> components =
            uidBatch(sequence.item(kStructuralComponents))) {
      for (const Uid& uid : *components) {
        if (!step()) break;
        auto candidate = m_sets.find(uid);
        if (candidate != m_sets.end() &&
            matches(candidate->second.key, SetKind::timecodeComponent)) {
          // The pointer stays valid because map nodes do not move and the sets are no longer
          // changed once the walk has begun.
          component = &candidate->second;
          break;
        }
      }
    }
    m_components.emplace(sequenceUid, component);
    return component;
  }

  const Sets& m_sets;
  std::stop_token m_stop;
  std::uint64_t m_references = 0;
  std::set<Uid> m_packages;
  std::set<Uid> m_tracks;
  std::map<Uid, const MXFSet*> m_components;
};

}  // namespace

std::optional<BerLength> berLength(std::span<const std::byte> bytes, std::int64_t offset) {
  std::optional<std::uint64_t> first = big(bytes, offset, 1);
  if (!first) return std::nullopt;
  if (*first < 0x80) return BerLength{static_cast<std::int64_t>(*first), 1};
  if (*first == 0x80 || *first > 0x88) return std::nullopt;
  // The low 7 bits count the length bytes that follow: 83 00 01 00 gives a length of 256 and a
  // field size of 4.
  const auto count = static_cast<std::int64_t>(*first & 0x7F);
  std::optional<std::uint64_t> length = big(bytes, offset + 1, count);
  // Refusing values above INT64_MAX keeps the cast from turning negative, which the callers'
  // bounds checks rely on.
  if (!length || *length > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return BerLength{static_cast<std::int64_t>(*length), 1 + count};
}

std::optional<std::int64_t> firstPartitionPack(std::span<const std::byte> bytes) {
  const auto count = static_cast<std::int64_t>(bytes.size());
  if (count < 14) return std::nullopt;
  // The last start that still leaves 14 bytes to compare. Key bytes 14 and 15 are not looked at
  // here, so nothing guarantees that the key is complete.
  const std::int64_t last = std::min(count - 14, kLastPackOffset);
  for (std::int64_t offset = 0; offset <= last; ++offset) {
    bool match = true;
    for (size_t i = 0; i < kPartitionPackPrefix.size() && match; ++i) {
      match = i == 7 || std::to_integer<std::uint8_t>(bytes[static_cast<size_t>(offset) + i]) ==
                            kPartitionPackPrefix[i];
    }
    if (match) return offset;
  }
  return std::nullopt;
}

std::optional<HeaderPack> headerPack(std::span<const std::byte> bytes, std::int64_t offset) {
  std::optional<BerLength> length = berLength(bytes, offset + 16);
  if (!length) return std::nullopt;
  // The value follows the 16 key bytes and the length field. For a key at 0 with length bytes 83
  // 00 00 78, it starts at 20 and ends at 140, and the header byte count is read at 52.
  const std::int64_t valueStart = offset + 16 + length->size;
  const auto count = static_cast<std::int64_t>(bytes.size());
  // The byte count takes bytes 32 to 39 of the value, hence the minimum of 40.
  if (length->length < 40 || count - valueStart < length->length) return std::nullopt;
  return HeaderPack{valueStart + length->length, *big(bytes, valueStart + 32, 8)};
}

std::optional<std::vector<Uid>> uidBatch(std::optional<std::span<const std::byte>> bytes) {
  if (!bytes) return std::nullopt;
  std::optional<std::uint64_t> count = big(*bytes, 0, 4);
  std::optional<std::uint64_t> itemLength = big(*bytes, 4, 4);
  if (!count || !itemLength || *itemLength != 16) return std::nullopt;
  // Dividing the room instead of multiplying the count cannot overflow, and it bounds the vector
  // by the bytes present. Three items need 8 + 48 = 56 bytes; surplus bytes are ignored, and a
  // count of 0 gives an empty list, not a failure.
  if ((bytes->size() - 8) / 16 < *count) return std::nullopt;
  std::vector<Uid> uids;
  for (std::uint64_t i = 0; i < *count; ++i) {
    uids.push_back(*uidOf(bytes->subspan(8 + i * 16, 16)));
  }
  return uids;
}

std::optional<ClipTimecode> parse(std::span<const std::byte> bytes, std::stop_token stop) {
  std::optional<std::int64_t> packOffset = firstPartitionPack(bytes);
  if (!packOffset) return std::nullopt;
  std::optional<HeaderPack> pack = headerPack(bytes, *packOffset);
  if (!pack) return std::nullopt;
  const auto end = static_cast<std::uint64_t>(pack->end);
  // The stated byte count may exceed what was read, so it is cut to the bytes at hand.
  std::span<const std::byte> header =
      bytes.subspan(end, std::min<std::uint64_t>(bytes.size() - end, pack->headerByteCount));

  Sets sets;
  std::vector<Uid> materialPackages;
  std::optional<Uid> firstSourcePackage;
  Walk walk(sets, stop);
  std::uint64_t position = 0;
  // A key and the shortest length field take 17 bytes. The position never passes the end of the
  // header, so the subtraction cannot wrap.
  while (header.size() - position >= 17 && sets.size() < kMostSets && walk.step()) {
    std::span<const std::byte> key = header.subspan(position, 16);
    std::optional<BerLength> length = berLength(header, static_cast<std::int64_t>(position) + 16);
    if (!length) break;
    const std::uint64_t valueStart = position + 16 + static_cast<std::uint64_t>(length->size);
    const auto valueLength = static_cast<std::uint64_t>(length->length);
    // A value that runs past the end stops the scan, but the sets already gathered are still
    // searched.
    if (header.size() - valueStart < valueLength) break;
    // Local sets with 2-byte tags and lengths; primer packs, fill and the rest are skipped.
    if (key[4] == std::byte{0x02} && key[5] == std::byte{0x53}) {
      std::optional<MXFSet> set = localSet(key, header.subspan(valueStart, valueLength));
      if (set) {
        std::optional<std::span<const std::byte>> instance = set->item(kInstanceUid);
        // A set without a usable instance UID cannot be referenced by another, so it is left out.
        if (std::optional<Uid> uid = instance ? uidOf(*instance) : std::nullopt) {
          const bool material = matches(key, SetKind::materialPackage);
          const bool source = matches(key, SetKind::sourcePackage);
          // When two sets share a UID, the later one replaces the earlier. A package listed twice
          // this way is harmless, as the walk follows each UID once.
          sets.insert_or_assign(*uid, std::move(*set));
          if (material) materialPackages.push_back(*uid);
          if (source && !firstSourcePackage) firstSourcePackage = *uid;
        }
      }
    }
    position = valueStart + valueLength;
  }

  // Material packages are tried first, in file order; the source package is the fallback.
  std::vector<Uid> candidates = std::move(materialPackages);
  if (firstSourcePackage) candidates.push_back(*firstSourcePackage);
  for (const Uid& package : candidates) {
    if (!walk.step()) break;
    if (std::optional<ClipTimecode> clip = walk.fromPackage(package)) return clip;
  }
  return std::nullopt;
}

std::optional<ClipTimecode> read(const std::filesystem::path& path, FileCalls& calls,
                                 std::stop_token stop) {
  std::optional<MediaFile> file = MediaFile::open(path, calls);
  if (!file) return std::nullopt;
  std::optional<std::vector<std::byte>> first = file->read(0, kFirstRead);
  if (!first || first->empty()) return std::nullopt;
  std::optional<std::int64_t> packOffset = firstPartitionPack(*first);
  if (!packOffset) return std::nullopt;
  std::optional<HeaderPack> pack = headerPack(*first, *packOffset);
  if (!pack) return std::nullopt;
  const auto end = static_cast<std::uint64_t>(pack->end);
  // The pack was found whole within the first read, so its end is at most 66,560 and the
  // subtraction from 4 MiB cannot wrap. Taking the minimum before adding also keeps a huge stated
  // count from overflowing.
  const std::uint64_t size = end + std::min(kMostRead - end, pack->headerByteCount);
  // Read again from offset 0, so parse can locate the pack by the same offsets.
  std::optional<std::vector<std::byte>> bytes = file->read(0, size);
  if (!bytes || bytes->empty()) return std::nullopt;
  return parse(*bytes, std::move(stop));
}

}  // namespace ardentwick::MXFTimecode
