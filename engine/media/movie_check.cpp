#include "engine/media/movie_check.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/media/iso_boxes.h"

namespace ardentwick::MovieCheck {

namespace {

using IsoBoxes::Range;

// Nesting the demuxer reads (it refuses a file nested deeper than about ten levels).
constexpr int kDeepest = 16;

struct Refused {
  Refusal why;
};

std::uint64_t bigEndian(std::span<const std::byte> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = value << 8 | std::to_integer<std::uint64_t>(bytes[offset + i]);
  }
  return value;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Types whose body the demuxer reads as a list of boxes.
constexpr std::array<std::string_view, 14> kContainers = {"mdia", "minf", "stbl", "edts", "dinf",
                                                          "udta", "mvex", "traf", "tref", "sinf",
                                                          "schi", "ilst", "wave", "moof"};

// Tables that only a track's sample table holds, and that the demuxer takes for the track it
// is reading.
constexpr std::array<std::string_view, 10> kTrackTables = {"stts", "ctts", "stsc", "stsz", "stz2",
                                                           "stco", "co64", "stss", "stps", "elst"};

// What a sample description never holds: a track's tables, a fragment's samples, the boxes of
// a movie.
constexpr std::array<std::string_view, 17> kNeverInDescriptions = {
    "stts", "ctts", "stsc", "stsz", "stz2", "stco", "co64", "stss", "stps",
    "elst", "trun", "trak", "mdia", "minf", "stbl", "moov", "moof"};

// The UUID of a fragment's sample encryption box in its older, UUID-typed form.
constexpr std::string_view kEncryptionUuid =
    "\xA2\x39\x4F\x52\x5A\x9B\x4F\x14\xA2\x44\x6C\x42\x7C\x64\x8D\xF4";

template <std::size_t N>
bool isOneOf(std::string_view type, const std::array<std::string_view, N>& types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The most samples an index entry stands for when the demuxer indexes a sound track by its
// chunks, for a sample description that says `samplesPerPacket` (0 where it says none): never
// more than the demuxer's own.
std::uint64_t samplesPerEntry(std::uint64_t samplesPerPacket) {
  if (samplesPerPacket <= 1) return 1024;
  if (samplesPerPacket < 160) return (1024 / samplesPerPacket) * samplesPerPacket;
  return std::min<std::uint64_t>(samplesPerPacket, 1024);
}

// What one track's boxes hold.
struct Track {
  bool sound = false;     // a sound handler
  bool notSound = false;  // a handler that makes the track picture or subtitles
  std::uint64_t perEntry = 1024;
  std::optional<Range> times, offsets, chunkMap, sizes, compactSizes, chunks, edits;
  bool wideEdits = false;  // elst of version 1
};

class Checker {
 public:
  explicit Checker(ByteSource& file) : m_bytes(file), m_fileSize(file.size()) {}

  void run() { walk(Range{0, m_fileSize}, 0, "root"); }

 private:
  enum class Next { goOn, endOfContainer };

  std::span<const std::byte> read(std::uint64_t offset, std::size_t count, std::uint64_t limit) {
    std::optional<std::span<const std::byte>> bytes = m_bytes.at(offset, count, limit);
    if (!bytes) throw Refused{Refusal::unreadable};
    return *bytes;
  }

  // `count` bytes at the start of a body, or nothing when the body is shorter.
  std::optional<std::span<const std::byte>> head(Range body, std::size_t count) {
    if (body.length < count) return std::nullopt;
    std::span<const std::byte> bytes = read(body.offset, count, body.end());
    if (bytes.size() < count) return std::nullopt;
    return bytes;
  }

  // A walk as the demuxer's: a box's size 0 runs to the end of its parent, a size past the end
  // of its parent is cut there, and a box of fewer than 8 bytes ends the parent.
  void walk(Range range, int depth, std::string_view parent) {
    if (depth > kDeepest) throw Refused{Refusal::tooDeep};
    std::uint64_t position = range.offset;
    while (range.end() - position >= 8) {
      std::span<const std::byte> header = read(position, 16, range.end());
      if (header.size() < 8) break;
      std::uint64_t size = bigEndian(header, 0, 4);
      std::uint64_t headerLength = 8;
      if (size == 1) {
        if (header.size() < 16) break;
        size = bigEndian(header, 8, 8);
        headerLength = 16;
      } else if (size == 0) {
        size = range.end() - position;
      }
      if (size < headerLength) break;
      if (m_boxes++ >= kMostBoxes) throw Refused{Refusal::tooManyBoxes};
      const std::string type(reinterpret_cast<const char*>(header.data()) + 4, 4);
      const std::uint64_t bodyStart = position + headerLength;
      const Range body{bodyStart, std::min(size - headerLength, range.end() - bodyStart)};
      if (visit(type, body, depth, parent) == Next::endOfContainer) break;
      position = body.end();
    }
  }

  Next visit(const std::string& type, Range body, int depth, std::string_view parent) {
    const bool topOrMovie = parent == "root" || parent == "moov";
    if (type == "moov" || ((type == "free" || type == "hoov") && holdsMovieHeader(body))) {
      if (body.length > largestMovieBox(m_fileSize)) throw Refused{Refusal::movieBoxTooLarge};
      walk(body, depth + 1, "moov");
    } else if (type == "trak") {
      // Elsewhere the demuxer stops reading the box that holds it.
      if (!topOrMovie) return Next::endOfContainer;
      // The demuxer gives the boxes of a track after a track inside it (in a movie box inside
      // it) to the inner one: which tables make whose index is not for the walk to guess.
      if (m_track) throw Refused{Refusal::trackInTrack};
      if (parent == "root" && body.length > largestMovieBox(m_fileSize)) {
        throw Refused{Refusal::movieBoxTooLarge};
      }
      readTrack(body, depth);
    } else if (type == "mdat") {
      if (!topOrMovie) return Next::endOfContainer;
    } else if (type == "trun") {
      checkEntries(type, body);
    } else if (type == "cmov") {
      throw Refused{Refusal::compressedMovie};
    } else if (type == "moof") {
      if (parent == "root" && body.length > largestMovieBox(m_fileSize)) {
        throw Refused{Refusal::movieBoxTooLarge};
      }
      walk(body, depth + 1, type);
    } else if (isOneOf(type, kContainers)) {
      walk(body, depth + 1, type);
    } else if (type == "meta") {
      readMeta(body, depth);
    } else if (type == "hdlr") {
      if (m_track) noteHandler(body);
    } else if (type == "stsd") {
      readDescriptions(body);
    } else if (isOneOf(type, kTrackTables)) {
      takeTable(type, body);
    } else if (type == "uuid") {
      std::optional<std::span<const std::byte>> id = head(body, 16);
      if (id &&
          std::string_view(reinterpret_cast<const char*>(id->data()), 16) == kEncryptionUuid) {
        checkEntries("senc", Range{body.offset + 16, body.length - 16});
      }
    } else {
      checkEntries(type, body);
    }
    return Next::goOn;
  }

  // A 'free' or 'hoov' box the demuxer takes for the movie box: its first box is a movie
  // header or a compressed one.
  bool holdsMovieHeader(Range body) {
    std::optional<std::span<const std::byte>> start = head(body, 8);
    if (!start) return false;
    const std::string_view first(reinterpret_cast<const char*>(start->data()) + 4, 4);
    return first == "mvhd" || first == "cmov";
  }

  // The demuxer reads a 'meta' box from the first "hdlr" it finds at a multiple of four bytes,
  // taking the four bytes before it for the handler box's size.
  void readMeta(Range body, int depth) {
    for (std::uint64_t at = 0; body.length - at > 8; at += 4) {
      std::span<const std::byte> word = read(body.offset + at, 4, body.end());
      if (word.size() < 4) return;
      if (std::string_view(reinterpret_cast<const char*>(word.data()), 4) == "hdlr") {
        walk(Range{body.offset + at - 4, body.length - at + 4}, depth + 1, "meta");
        return;
      }
    }
  }

  void noteHandler(Range body) {
    std::optional<std::span<const std::byte>> fields = head(body, 12);
    if (!fields) return;
    const std::string_view subtype(reinterpret_cast<const char*>(fields->data()) + 8, 4);
    if (subtype == "soun") m_track->sound = true;
    if (subtype == "vide" || subtype == "subp" || subtype == "clcp") m_track->notSound = true;
  }

  void readTrack(Range body, int depth) {
    Track track;
    Track* outer = m_track;
    m_track = &track;
    walk(body, depth + 1, "trak");
    m_track = outer;
    finish(track);
  }

  // A sample description may hold further boxes after its own fields, which the demuxer reads
  // as it reads a track's; a sample table hidden there is refused. The demuxer reads each
  // description to the size the description gives, whatever the size of the box that holds
  // them, and reads a description's fields even where they pass that size, reading the next
  // description from where its fields end: so every description must end inside the box, and
  // every one but the last must hold the most its fields may take. Each sound description says
  // how many samples make a packet.
  void readDescriptions(Range body) {
    for (std::uint64_t at = 4; at + 4 <= body.length;) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(body.length - at, 64 * 1024));
      std::span<const std::byte> bytes = read(body.offset + at, count, body.end());
      if (bytes.size() < 4) break;
      for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        // Every such code begins with one of these letters; most bytes are passed at once.
        const char first = static_cast<char>(bytes[i]);
        if (first != 's' && first != 'c' && first != 'e' && first != 't' && first != 'm') continue;
        const std::string_view code(reinterpret_cast<const char*>(bytes.data()) + i, 4);
        if (isOneOf(code, kNeverInDescriptions)) throw Refused{Refusal::tableOutOfPlace};
      }
      // Overlap by three bytes, so that no code is split between two reads.
      at += bytes.size() > 3 ? bytes.size() - 3 : bytes.size();
    }
    std::optional<std::span<const std::byte>> fields = head(body, 8);
    if (!fields) return;
    // The demuxer refuses a box that counts more descriptions than it has room for, or more
    // than 1024.
    const std::uint64_t entries = bigEndian(*fields, 4, 4);
    if (entries > body.length / 8 || entries > 1024) return;
    std::uint64_t at = 8;
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
      if (body.length - at < 8) throw Refused{Refusal::descriptionOutOfBox};
      std::span<const std::byte> sample = read(body.offset + at, 88, body.end());
      if (sample.size() < 8) return;
      const std::uint64_t size = bigEndian(sample, 0, 4);
      // The demuxer refuses a description of fewer bytes than its size and code.
      if (size < 8) return;
      if (size > body.length - at) throw Refused{Refusal::descriptionOutOfBox};
      if (entry + 1 < entries && size < mostFieldBytes(sample)) {
        throw Refused{Refusal::descriptionOutOfBox};
      }
      if (m_track) {
        const std::string_view format(reinterpret_cast<const char*>(sample.data()) + 4, 4);
        std::uint64_t samplesPerPacket = 0;
        const std::uint64_t version = sample.size() >= 18 ? bigEndian(sample, 16, 2) : 0;
        if (version == 1 && sample.size() >= 40) samplesPerPacket = bigEndian(sample, 36, 4);
        if (version == 2 && sample.size() >= 72) samplesPerPacket = bigEndian(sample, 68, 4);
        if (format == "Qclp" || format == "Qclq" || format == "sqcp") samplesPerPacket = 160;
        m_track->perEntry = std::min(m_track->perEntry, samplesPerEntry(samplesPerPacket));
      }
      at += size;
    }
  }

  // The most bytes the demuxer reads of a sample description's fields, whichever kind of
  // track it takes the description for, from the description's first bytes (`sample`, as many
  // of the first 88 as its box holds): a picture's fields take 86 bytes, and a colour table
  // after them up to 2,056 more; a sound's take at most 72.
  static std::uint64_t mostFieldBytes(std::span<const std::byte> sample) {
    constexpr std::uint64_t kPicture = 86, kSound = 72, kColourTable = 8 + 256 * 8;
    if (sample.size() < kPicture) return kPicture + kColourTable;
    const std::uint64_t depth = bigEndian(sample, 82, 2) & 0x1F;
    const bool tableFollows =
        (depth == 1 || depth == 2 || depth == 4 || depth == 8) && bigEndian(sample, 84, 2) == 0;
    return std::max(kSound, kPicture + (tableFollows ? kColourTable : 0));
  }

  void takeTable(const std::string& type, Range body) {
    if (!m_track) throw Refused{Refusal::tableOutOfPlace};
    checkEntries(type, body);
    auto keep = [](std::optional<Range>& slot, Range body) {
      if (slot) throw Refused{Refusal::repeatedTable};
      slot = body;
    };
    Track& track = *m_track;
    if (type == "stts") keep(track.times, body);
    if (type == "ctts") keep(track.offsets, body);
    if (type == "stsc") keep(track.chunkMap, body);
    if (type == "stsz" || type == "stz2") {
      if (track.sizes || track.compactSizes) throw Refused{Refusal::repeatedTable};
      keep(type == "stsz" ? track.sizes : track.compactSizes, body);
    }
    // stco and co64 both count their entries at the same place.
    if (type == "stco" || type == "co64") keep(track.chunks, body);
    if (type == "elst") {
      keep(track.edits, body);
      std::optional<std::span<const std::byte>> version = head(body, 1);
      track.wideEdits = version && std::to_integer<int>((*version)[0]) == 1;
    }
  }

  // The entries a table's header says it holds must lie inside its box: the demuxer would
  // otherwise read on past the box, or count samples no byte stands for.
  void checkEntries(const std::string& type, Range body) {
    std::uint64_t fixed = 0;      // bytes before the entries, the count included
    std::uint64_t entrySize = 0;  // the least bytes one entry takes
    std::uint64_t countAt = 4;
    std::optional<std::span<const std::byte>> start = head(body, 4);
    const std::uint64_t version = start ? std::to_integer<std::uint64_t>((*start)[0]) : 0;
    const std::uint64_t flags = start ? bigEndian(*start, 1, 3) : 0;
    if (type == "stts" || type == "ctts" || type == "co64") {
      fixed = 8;
      entrySize = 8;
    } else if (type == "stsc") {
      fixed = 8;
      entrySize = 12;
    } else if (type == "stco" || type == "stss" || type == "stps") {
      fixed = 8;
      entrySize = 4;
    } else if (type == "elst") {
      fixed = 8;
      entrySize = version == 1 ? 20 : 12;
    } else if (type == "stsz" || type == "stz2") {
      fixed = 12;
      countAt = 8;
      std::optional<std::span<const std::byte>> fields = head(body, 12);
      if (!fields) throw Refused{Refusal::entriesBeyondBox};
      const std::uint64_t field = bigEndian(*fields, 4, 4);
      // stsz: a size shared by every sample, else a table; stz2: the width of each entry.
      if (type == "stsz" && field != 0) return;
      const std::uint64_t count = bigEndian(*fields, 8, 4);
      const std::uint64_t bits = type == "stsz" ? 32 : (field & 0xFF);
      if (saturatingMultiply(count, bits) / 8 > body.length - fixed) {
        throw Refused{Refusal::entriesBeyondBox};
      }
      return;
    } else if (type == "sbgp") {
      fixed = version == 1 ? 16 : 12;
      countAt = fixed - 4;
      entrySize = 8;
    } else if (type == "sgpd") {
      fixed = 12 + (version >= 1 ? 4 : 0) + (version >= 2 ? 4 : 0);
      countAt = fixed - 4;
      entrySize = 1;
    } else if (type == "keys" || type == "senc") {
      fixed = 8;
      entrySize = type == "keys" ? 8 : 1;
    } else if (type == "trun") {
      fixed = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
      entrySize = 4 * static_cast<std::uint64_t>(__builtin_popcountll(flags & 0xF00));
    } else {
      return;
    }
    std::optional<std::span<const std::byte>> fields = head(body, fixed);
    if (!fields) throw Refused{Refusal::entriesBeyondBox};
    const std::uint64_t count = bigEndian(*fields, countAt, 4);
    if (saturatingMultiply(count, entrySize) > body.length - fixed) {
      throw Refused{Refusal::entriesBeyondBox};
    }
    if (type == "trun") {
      // Each sample of a fragment is a byte of the file at least and an index entry.
      claimSamples(count);
      claimEntries(count);
    }
  }

  // Calls `take` with each entry of `width` bytes of a table whose header is `fixed` bytes.
  template <typename Take>
  void forEachEntry(Range body, std::uint64_t fixed, std::uint64_t width, Take take) {
    std::optional<std::span<const std::byte>> fields = head(body, fixed);
    if (!fields) return;
    const std::uint64_t count = bigEndian(*fields, fixed - 4, 4);
    std::uint64_t at = body.offset + fixed;
    for (std::uint64_t done = 0; done < count;) {
      const std::uint64_t batch =
          std::min<std::uint64_t>(count - done, BufferedBytes::kLargestRead / width);
      std::span<const std::byte> bytes =
          read(at, static_cast<std::size_t>(batch * width), body.end());
      if (bytes.size() < batch * width) return;
      for (std::uint64_t i = 0; i < batch; ++i) take(bytes.subspan(i * width, width));
      done += batch;
      at += batch * width;
    }
  }

  std::uint64_t countOf(const std::optional<Range>& table, std::uint64_t countAt) {
    if (!table) return 0;
    std::optional<std::span<const std::byte>> fields = head(*table, countAt + 4);
    return fields ? bigEndian(*fields, countAt, 4) : 0;
  }

  // What a track's tables claim, once every box of it is known.
  void finish(const Track& track) {
    const std::uint64_t chunkCount = countOf(track.chunks, 4);
    std::uint64_t sampleCount = countOf(track.sizes, 8);
    if (track.compactSizes) sampleCount = countOf(track.compactSizes, 8);

    std::uint64_t timedSamples = 0, timeEntries = 0, firstDuration = 0;
    if (track.times) {
      forEachEntry(*track.times, 8, 8, [&](std::span<const std::byte> entry) {
        if (timeEntries++ == 0) firstDuration = bigEndian(entry, 4, 4);
        timedSamples = saturatingAdd(timedSamples, bigEndian(entry, 0, 4));
      });
    }
    std::uint64_t offsetSamples = 0;
    if (track.offsets) {
      forEachEntry(*track.offsets, 8, 8, [&](std::span<const std::byte> entry) {
        offsetSamples = saturatingAdd(offsetSamples, bigEndian(entry, 0, 4));
      });
    }

    // Samples and index entries by chunks: each run of chunks holds its count of samples.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // first chunk, samples per chunk
    if (track.chunkMap) {
      forEachEntry(*track.chunkMap, 8, 12, [&](std::span<const std::byte> entry) {
        runs.emplace_back(bigEndian(entry, 0, 4), bigEndian(entry, 4, 4));
      });
    }
    bool ordered = true;
    std::uint64_t mostPerChunk = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      mostPerChunk = std::max(mostPerChunk, runs[i].second);
      if (runs[i].first < 1 || runs[i].first > chunkCount ||
          (i > 0 && runs[i].first <= runs[i - 1].first)) {
        ordered = false;
      }
    }
    std::uint64_t chunkedSamples = 0, chunkedEntries = 0;
    auto perEntry = [&](std::uint64_t samples) {
      return samples / track.perEntry + (samples % track.perEntry != 0 ? 1 : 0);
    };
    if (ordered) {
      for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::uint64_t next = i + 1 < runs.size() ? runs[i + 1].first : chunkCount + 1;
        const std::uint64_t span = next - runs[i].first;
        chunkedSamples = saturatingAdd(chunkedSamples, saturatingMultiply(span, runs[i].second));
        chunkedEntries =
            saturatingAdd(chunkedEntries, saturatingMultiply(span, perEntry(runs[i].second)));
      }
    } else {
      // The demuxer mends runs that are out of order from their neighbours: no chunk holds more
      // than the largest count.
      chunkedSamples = saturatingMultiply(chunkCount, mostPerChunk);
      chunkedEntries = saturatingMultiply(chunkCount, perEntry(mostPerChunk));
    }

    std::uint64_t edits = 0;
    if (track.edits) {
      const std::uint64_t width = track.wideEdits ? 20 : 12;
      forEachEntry(*track.edits, 8, width, [&](std::span<const std::byte> entry) {
        // An empty edit (media time −1) places no sample.
        const std::uint64_t mediaTime =
            track.wideEdits ? bigEndian(entry, 8, 8) : bigEndian(entry, 4, 4);
        const std::uint64_t empty = track.wideEdits ? UINT64_MAX : 0xFFFFFFFF;
        if (mediaTime != empty) ++edits;
      });
    }

    claimSamples(std::max({sampleCount, timedSamples, chunkedSamples, offsetSamples}));
    // Sound the demuxer indexes by chunks: one entry for up to a packet's worth of samples.
    // Anything else: one entry per sample, and by chunks where the demuxer might still take it
    // for sound.
    const bool byChunks = track.sound && !track.notSound && timeEntries == 1 && firstDuration == 1;
    std::uint64_t entries = byChunks ? chunkedEntries : std::max(sampleCount, chunkedEntries);
    // Each edit that places samples indexes them again.
    claimEntries(saturatingMultiply(entries, std::max<std::uint64_t>(edits, 1)));
  }

  void claimSamples(std::uint64_t samples) {
    m_samples = saturatingAdd(m_samples, samples);
    if (m_samples > m_fileSize) throw Refused{Refusal::samplesBeyondFile};
  }

  void claimEntries(std::uint64_t entries) {
    m_entries = saturatingAdd(m_entries, entries);
    if (m_entries > indexBudget(m_fileSize)) throw Refused{Refusal::indexOverBudget};
  }

  BufferedBytes m_bytes;
  std::uint64_t m_fileSize;
  std::uint64_t m_boxes = 0;
  std::uint64_t m_samples = 0;
  std::uint64_t m_entries = 0;
  Track* m_track = nullptr;
};

}  // namespace

std::uint64_t largestMovieBox(std::uint64_t fileBytes) {
  return std::max(kLargestMovieBox, fileBytes / 5 * 4);
}

std::uint64_t indexBudget(std::uint64_t fileBytes) {
  return std::max(kMostIndexEntries, fileBytes / kBytesPerIndexEntry);
}

std::string_view describe(Refusal refusal) {
  switch (refusal) {
    case Refusal::unreadable:
      return "a read failed";
    case Refusal::tooManyBoxes:
      return "too many boxes";
    case Refusal::tooDeep:
      return "boxes nested too deep";
    case Refusal::movieBoxTooLarge:
      return "movie box too large";
    case Refusal::compressedMovie:
      return "compressed movie header";
    case Refusal::tableOutOfPlace:
      return "sample table out of place";
    case Refusal::repeatedTable:
      return "sample table repeated";
    case Refusal::entriesBeyondBox:
      return "table entries beyond their box";
    case Refusal::trackInTrack:
      return "track inside a track";
    case Refusal::descriptionOutOfBox:
      return "sample description beyond its box";
    case Refusal::samplesBeyondFile:
      return "more samples than the file has bytes";
    case Refusal::indexOverBudget:
      return "index over budget";
  }
  return "";
}

std::optional<Refusal> check(ByteSource& file) {
  try {
    Checker(file).run();
  } catch (const Refused& refused) {
    return refused.why;
  }
  return std::nullopt;
}

}  // namespace ardentwick::MovieCheck
