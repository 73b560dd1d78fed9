/*
 * Writes movies and sound recordings whose headers and tables describe a long take, while the bulk
 * of the media bytes is never written: the gaps between writes are holes that read as zeros. For a
 * movie, ffmpeg makes a two-second clip, which is parsed into boxes; its tracks are stretched to
 * the wanted length, their chunks are given places in the media data, and the movie box is rebuilt
 * around new tables. That box follows the media data, so its own size cannot move a chunk offset.
 * Parsed boxes are views into the clip's bytes, which must outlive them. Recordings need no clip:
 * an RF64 header is built by hand and only the given sounds are written behind it.
 */
#include "tests/support/long_takes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tests/support/run_command.h"

namespace ardentwick::testing::LongTakes {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("long take: " + what); }

// Most significant byte first: 0x0102 at width 4 gives 00 00 01 02. Bytes of the value above the
// width are dropped without an error, so callers check the range where it matters.
void writeBig(char* at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i, ++at) *at = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string bigEndian(std::uint64_t value, int width) {
  std::string bytes(static_cast<std::size_t>(width), '\0');
  writeBig(bytes.data(), value, width);
  return bytes;
}

// Appends a table of `count` entries of `width` bytes after its count, each `entry(i)`.
template <typename Entry>
void appendTable(std::string& out, std::uint64_t count, int width, Entry entry) {
  // The string grows once and the entries are then written in place. `entry` must not append to
  // `out`: a reallocation would leave `at` dangling.
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(4 + count * static_cast<std::uint64_t>(width)));
  writeBig(out.data() + start, count, 4);
  char* at = out.data() + start + 4;
  for (std::uint64_t i = 0; i < count; ++i, at += width) writeBig(at, entry(i), width);
}

// A box written in place: its header when opened, its size once closed.
class OpenBox {
 public:
  // Takes the box's start before the header goes in, so the size counts the header too. The type
  // must be four characters; a full box gets four more zero bytes for its version and flags.
  OpenBox(std::string& out, std::string_view type, bool full = false)
      : m_out(out), m_start(out.size()) {
    out += std::string(4, '\0') + std::string(type);
    if (full) out += std::string(4, '\0');
  }
  // Nested boxes close innermost first, as locals are destroyed in reverse order, so an outer size
  // covers all that was appended inside it. A destructor must not throw, hence the abort.
  ~OpenBox() {
    const std::uint64_t size = m_out.size() - m_start;
    if (size > UINT32_MAX) std::abort();  // no box of a take's movie box is that large
    writeBig(m_out.data() + m_start, size, 4);
  }
  OpenBox(const OpenBox&) = delete;
  OpenBox& operator=(const OpenBox&) = delete;

 private:
  std::string& m_out;
  // An offset rather than a pointer, since the string may reallocate while the box is open.
  std::size_t m_start;
};

// Throws when the field passes the end of `bytes`, so parsing code can read fields without
// checking lengths first.
std::uint64_t readBig(std::string_view bytes, std::size_t offset, std::size_t width) {
  if (offset + width > bytes.size()) fail("a box is shorter than its fields");
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

// Replaces exactly `width` bytes, so the string keeps its length and the size fields of the box
// around it stay right.
void putBig(std::string& bytes, std::size_t offset, std::uint64_t value, int width) {
  if (width == 4 && value > UINT32_MAX) fail("a duration passes 32 bits");
  bytes.replace(offset, static_cast<std::size_t>(width), bigEndian(value, width));
}

// The size counts its own 8-byte header: a body of 12 bytes gives a size of 20.
std::string box(std::string_view type, std::string_view body) {
  return bigEndian(8 + body.size(), 4) + std::string(type) + std::string(body);
}

std::string fullBox(std::string_view type, std::string_view body) {
  return box(type, std::string(4, '\0') + std::string(body));
}

// `whole` includes the header and `body` starts after it. All three are views into the parsed
// buffer.
struct Box {
  std::string_view type;
  std::string_view whole;
  std::string_view body;
};

// The boxes of a body, in order (32-bit sizes and 64-bit ones; a size of 0 runs to the end).
std::vector<Box> children(std::string_view body) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  // Fewer than 8 bytes left cannot hold a header and are ignored.
  while (body.size() - at >= 8) {
    std::uint64_t size = readBig(body, at, 4);
    std::size_t header = 8;
    // A size of 1 means that the real one follows the type as 64 bits, making the header 16 bytes
    // long.
    if (size == 1) {
      size = readBig(body, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = body.size() - at;
    }
    // Refusing sizes below the header's also guarantees progress: each pass moves on by at least 8
    // bytes.
    if (size < header || size > body.size() - at) fail("a box passes its parent");
    boxes.push_back(Box{body.substr(at + 4, 4), body.substr(at, size),
                        body.substr(at + header, size - header)});
    at += size;
  }
  return boxes;
}

// The first match wins. The views in the returned copy point into `body`, not into the temporary
// vector.
std::optional<Box> child(std::string_view body, std::string_view type) {
  for (const Box& b : children(body)) {
    if (b.type == type) return b;
  }
  return std::nullopt;
}

Box need(std::string_view body, std::string_view type) {
  std::optional<Box> found = child(body, type);
  if (!found) fail("the clip has no " + std::string(type));
  return *found;
}

enum class Kind { picture, pcm, aac, timecode };

// One track of the take: its samples, how they make chunks, and where the chunks lie.
struct Track {
  Kind kind = Kind::picture;
  std::uint64_t timescale = 0;
  std::uint64_t samples = 0;
  std::uint64_t sampleDuration = 1;  // in the track's time scale
  // The size of each sample beyond `leading`; those samples stay holes in the file.
  std::uint64_t sampleBytes = 0;
  std::uint64_t perChunk = 1;
  // The first samples as the clip holds them (its timecode sample; its first seconds of
  // pictures and AAC, one a chunk), so that they decode.
  std::vector<std::string> leading;
  std::vector<std::uint64_t> chunkOffsets;

  // Rounds up so that a short last chunk counts: 480,000 samples at 1,024 a chunk make 469 chunks,
  // the last holding 768.
  std::uint64_t chunkCount() const { return (samples + perChunk - 1) / perChunk; }
  std::uint64_t sampleSize(std::uint64_t sample) const {
    return sample < leading.size() ? leading[sample].size() : sampleBytes;
  }
  // With one sample a chunk, the sizes of the leading samples count. Larger chunks take every
  // sample to be `sampleBytes` long, so a track that has them must not fill `leading`.
  std::uint64_t chunkBytes(std::uint64_t chunk) const {
    if (perChunk == 1) return sampleSize(chunk);
    return std::min(perChunk, samples - chunk * perChunk) * sampleBytes;
  }
  // In seconds, so that chunks of tracks with different time scales can be compared.
  double chunkTime(std::uint64_t chunk) const {
    return static_cast<double>(chunk * perChunk * sampleDuration) / static_cast<double>(timescale);
  }
  std::uint64_t length() const { return samples * sampleDuration; }
};

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A two-second clip of the layout, as the ffmpeg command writes it.
std::string patternClip(const fs::path& file, const Layout& layout) {
  // "take.mov" gives "take.pattern.mov" beside it: keeping the extension makes ffmpeg choose the
  // same container.
  const fs::path pattern =
      file.parent_path() / (file.stem().string() + ".pattern" + file.extension().string());
  const std::string rate =
      std::to_string(layout.rateNumerator) + "/" + std::to_string(layout.rateDenominator);
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  command.insert(command.end(), {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=" + rate});
  command.insert(command.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono"});
  command.insert(command.end(), {"-t", "2", "-map", "0:v"});
  // One silent source is mapped once for each sound track. The single codec option below covers
  // them all, so with `aac` set every sound track is AAC.
  const int sounds = layout.pcmTracks + (layout.aac ? 1 : 0);
  for (int i = 0; i < sounds; ++i) {
    command.insert(command.end(), {"-map", "1:a"});
  }
  // A key frame every 60 pictures matches the 'stss' table written later. The ultrafast preset
  // uses no B-frames, so the rebuilt sample table can do without composition offsets.
  command.insert(command.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "60"});
  if (sounds > 0) command.insert(command.end(), {"-c:a", layout.aac ? "aac" : "pcm_s16le"});
  if (layout.timecode) command.insert(command.end(), {"-timecode", *layout.timecode});
  command.push_back(pattern.string());
  runCommandOrThrow(command);
  std::string bytes = readWhole(pattern);
  fs::remove(pattern);
  return bytes;
}

// A version 0 or 1 header box (mvhd, mdhd: `at0`/`at1` where the duration lies) given a new
// duration.
std::string withDuration(const Box& b, std::size_t at0, std::size_t at1, std::uint64_t duration) {
  std::string whole(b.whole);
  // 8 or 16 bytes, depending on how the size was stored. The offsets passed in count from the
  // body, whose first byte is the version; version 1 has a 64-bit duration.
  const std::size_t header = b.whole.size() - b.body.size();
  const bool wide = !b.body.empty() && b.body[0] == 1;
  // A version 0 box takes a 32-bit duration and putBig throws beyond that: at 48,000 ticks a
  // second, after about 24.8 hours.
  putBig(whole, header + (wide ? at1 : at0), duration, wide ? 8 : 4);
  return whole;
}

// Fits 'mvhd' and 'mdhd', which have the time scale just before the duration. A 'tkhd' box has
// none.
std::uint64_t timescaleOf(const Box& header) {
  const bool wide = !header.body.empty() && header.body[0] == 1;
  return readBig(header.body, wide ? 20 : 12, 4);
}

// The bytes of every sample of a clip's track, from its sample table.
std::vector<std::string> samplesOf(std::string_view clip, const Box& stbl) {
  const std::string_view sizes = need(stbl.body, "stsz").body;
  const std::string_view runs = need(stbl.body, "stsc").body;
  std::optional<Box> chunks = child(stbl.body, "stco");
  const bool wide = !chunks;
  if (wide) chunks = need(stbl.body, "co64");
  // A shared size other than 0 holds for all samples, and no table of sizes follows.
  const std::uint64_t shared = readBig(sizes, 4, 4);
  const std::uint64_t count = readBig(sizes, 8, 4);
  const std::uint64_t chunkCount = readBig(chunks->body, 4, 4);
  const std::uint64_t runCount = readBig(runs, 4, 4);
  std::vector<std::string> samples;
  std::uint64_t sample = 0;
  for (std::uint64_t chunk = 0; chunk < chunkCount && sample < count; ++chunk) {
    std::uint64_t perChunk = 0;
    for (std::uint64_t run = 0; run < runCount; ++run) {
      // Runs name their first chunk, counted from 1, and hold until the next run starts, so the
      // last run that matches wins. With runs (1: 1,024) and (469: 768), chunk 468 holds 1,024
      // samples and chunk 469 holds 768.
      if (readBig(runs, 8 + run * 12, 4) <= chunk + 1) perChunk = readBig(runs, 12 + run * 12, 4);
    }
    std::uint64_t at = readBig(chunks->body, 8 + chunk * (wide ? 8 : 4), wide ? 8 : 4);
    for (std::uint64_t i = 0; i < perChunk && sample < count; ++i, ++sample) {
      const std::uint64_t size = shared != 0 ? shared : readBig(sizes, 12 + sample * 4, 4);
      if (at + size > clip.size()) fail("a sample passes the clip");
      samples.emplace_back(
          clip.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size)));
      at += size;
    }
  }
  return samples;
}

// Needs `chunkOffsets` filled for every chunk. The sample description is copied from the clip, so
// the leading samples still match their decoder settings.
void writeSampleTable(std::string& out, const Box& stbl, const Track& track, bool wideOffsets) {
  OpenBox table(out, "stbl");
  out += need(stbl.body, "stsd").whole;
  const std::uint64_t chunks = track.chunkCount();
  // One run covers the whole track, as all its samples last equally long.
  out += fullBox(
      "stts", bigEndian(1, 4) + bigEndian(track.samples, 4) + bigEndian(track.sampleDuration, 4));
  if (track.kind == Kind::picture) {
    OpenBox keys(out, "stss", true);
    // Sample numbers count from 1: 150 pictures give the three entries 1, 61 and 121.
    appendTable(out, (track.samples + 59) / 60, 4, [](std::uint64_t i) { return i * 60 + 1; });
  }
  std::string runs = bigEndian(1, 4) + bigEndian(track.perChunk, 4) + bigEndian(1, 4);
  std::uint64_t runCount = 1;
  // A short last chunk needs a run of its own: 480,000 samples at 1,024 a chunk give the runs (1:
  // 1,024) and (469: 768).
  if (const std::uint64_t last = track.samples % track.perChunk; last != 0 && chunks > 1) {
    runs += bigEndian(chunks, 4) + bigEndian(last, 4) + bigEndian(1, 4);
    ++runCount;
  }
  out += fullBox("stsc", bigEndian(runCount, 4) + runs);
  if (track.kind == Kind::picture || track.kind == Kind::aac) {
    OpenBox sizes(out, "stsz", true);
    // A shared size of 0 announces one entry per sample. The other kinds state one size, which
    // spares PCM an entry for each of its samples.
    out += bigEndian(0, 4);
    appendTable(out, track.samples, 4, [&](std::uint64_t i) { return track.sampleSize(i); });
  } else {
    out += fullBox("stsz", bigEndian(track.sampleBytes, 4) + bigEndian(track.samples, 4));
  }
  // Declared after `table`, so it closes first and the size of 'stbl' includes it.
  OpenBox offsets(out, wideOffsets ? "co64" : "stco", true);
  appendTable(out, chunks, wideOffsets ? 8 : 4,
              [&](std::uint64_t i) { return track.chunkOffsets[i]; });
}

std::string userData(const Layout& layout) {
  auto item = [](std::string_view type, const std::string& text) {
    return box(type, bigEndian(text.size(), 2) + bigEndian(0x55C4, 2) + text);
  };
  std::string items;
  // The hex escape ends at 'm', which is no hex digit. A type with a letter from a to f after the
  // sign would need a split literal.
  if (!layout.make.empty()) items += item("\xA9mak", layout.make);
  if (!layout.model.empty()) items += item("\xA9mod", layout.model);
  return box("udta", items);
}

std::string littleEndian(std::uint64_t value, int width) {
  std::string bytes(static_cast<std::size_t>(width), '\0');
  for (int i = 0; i < width; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Goes on after short writes and interrupted calls. Writing past the file's end leaves a hole
// before the offset.
void writeAt(int fd, const fs::path& file, std::string_view bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) fail("write " + file.string() + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

// Writes a mono 16-bit recording and returns the file's size in bytes. Where sounds overlap, the
// later one in the list replaces the earlier.
std::uint64_t writeRecording(const fs::path& file, const Recording& recording) {
  const auto rate = static_cast<std::uint64_t>(recording.rate);
  const auto frames = static_cast<std::uint64_t>(std::llround(recording.seconds * recording.rate));
  const std::uint64_t dataBytes = frames * 2;
  // Adds no padding byte, so bodies must have an even length, as the 602, 16 and 28 bytes here do.
  auto chunk = [](std::string_view code, const std::string& body) {
    return std::string(code) + littleEndian(body.size(), 4) + body;
  };
  // 'bext': description, originator, its reference, date and time, then the time reference.
  std::string bext(602, '\0');
  bext.replace(256, 8, "ZOOM F8n");
  // The time reference counts samples since midnight: a start at 3,600 s at 48 kHz gives
  // 172,800,000. Both replacements keep the body's length.
  bext.replace(338, 8, littleEndian(std::llround(recording.startsAt * recording.rate), 8));
  const std::string format = littleEndian(1, 2) + littleEndian(1, 2) + littleEndian(rate, 4) +
                             littleEndian(rate * 2, 4) + littleEndian(2, 2) + littleEndian(16, 2);
  std::string chunks = chunk("bext", bext) + chunk("fmt ", format);
  // Worked out before the header exists, because 'ds64' states the total size: 12 for the RIFF
  // header, 36 for 'ds64', 634 for the two chunks and 8 for the data chunk's header make 690. The
  // check below catches a layout that no longer adds up.
  const std::uint64_t header = 12 + 8 + 28 + chunks.size() + 8;
  const std::string ds64 = littleEndian(header + dataBytes - 8, 8) + littleEndian(dataBytes, 8) +
                           littleEndian(frames, 8) + littleEndian(0, 4);
  // The 32-bit sizes hold 0xFFFFFFFF, which in RF64 sends readers to the 64-bit sizes in 'ds64'.
  const std::string head = "RF64" + littleEndian(0xFFFFFFFF, 4) + "WAVE" + chunk("ds64", ds64) +
                           chunks + "data" + littleEndian(0xFFFFFFFF, 4);
  if (head.size() != header) fail("the RF64 header");

  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + file.string() + ": " + std::strerror(errno));
  try {
    writeAt(fd, file, head, 0);
    for (const Recording::Sound& sound : recording.sounds) {
      const auto first = static_cast<std::uint64_t>(std::llround(sound.at * recording.rate));
      if (first + sound.samples.size() > frames) fail("a sound passes the take's end");
      std::string samples;
      samples.reserve(sound.samples.size() * 2);
      for (float sample : sound.samples) {
        // Clamping first keeps the scaled value within 16 bits: 1.0 becomes 32,767 and -1.0
        // becomes -32,767.
        const float clamped = std::clamp(sample, -1.0f, 1.0f);
        samples += littleEndian(
            static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(clamped * 32767.0f))),
            2);
      }
      // Two bytes a frame: a sound at 2 s of a 48 kHz take starts at 690 + 192,000 = 192,690.
      writeAt(fd, file, samples, header + first * 2);
    }
    // Stretches the file to its stated length; what was not written reads as zeros, which is
    // silence. No sound is cut off, since each was checked against the take's end.
    if (::ftruncate(fd, static_cast<off_t>(header + dataBytes)) != 0) {
      fail("size " + file.string() + ": " + std::strerror(errno));
    }
  } catch (...) {
    ::close(fd);
    // Rethrown once the descriptor is closed, so a failed write does not leak it.
    throw;
  }
  ::close(fd);
  return header + dataBytes;
}

// Works in four steps that must keep their order: measure the tracks, place the chunks, build the
// movie box from those places, then write the file. `clip` has to live to the end, as the boxes
// point into it.
Take write(const fs::path& file, const Layout& layout) {
  const std::string clip = patternClip(file, layout);
  std::string fileType;
  std::optional<Box> moov;
  for (const Box& b : children(clip)) {
    if (b.type == "ftyp") fileType = std::string(b.whole);
    if (b.type == "moov") moov = b;
  }
  if (!moov || fileType.empty()) fail("the clip has no movie box");

  // What each track holds over the whole take.
  std::vector<Box> trackBoxes;
  std::vector<Track> tracks;
  for (const Box& b : children(moov->body)) {
    if (b.type != "trak") continue;
    const Box media = need(b.body, "mdia");
    // The handler type follows 4 bytes of version and flags and 4 more bytes. In 'stsd' the format
    // lies at 12, after the flags, the entry count and the first entry's size.
    const std::string_view handler = need(media.body, "hdlr").body.substr(8, 4);
    const Box stbl = need(need(media.body, "minf").body, "stbl");
    const std::string_view format = need(stbl.body, "stsd").body.substr(12, 4);
    Track track;
    track.timescale = timescaleOf(need(media.body, "mdhd"));
    if (handler == "vide") {
      track.kind = Kind::picture;
      const std::uint64_t scaled =
          track.timescale * static_cast<std::uint64_t>(layout.rateDenominator);
      // The time table has a single duration for all pictures, so it must be a whole number of
      // ticks: at 30000/1001 and a time scale of 30,000 it is 1,001.
      if (scaled % static_cast<std::uint64_t>(layout.rateNumerator) != 0) fail("picture duration");
      track.sampleDuration = scaled / static_cast<std::uint64_t>(layout.rateNumerator);
      // Rounds down to whole pictures: 10 s at 30000/1001 is 299.7, so 299.
      track.samples = static_cast<std::uint64_t>(layout.seconds * layout.rateNumerator /
                                                 layout.rateDenominator);
      track.sampleBytes = layout.pictureBytes;
      track.leading = samplesOf(clip, stbl);
    } else if (handler == "soun" && format == "mp4a") {
      track.kind = Kind::aac;
      track.sampleDuration = 1024;
      // Rounds up so that the frames cover the whole take: 10 s at 48 kHz needs 469 frames of
      // 1,024 samples.
      track.samples = static_cast<std::uint64_t>(layout.seconds * 48000 + 1023) / 1024;
      track.sampleBytes = layout.aacFrameBytes;
      track.leading = samplesOf(clip, stbl);
    } else if (handler == "soun") {
      track.kind = Kind::pcm;
      track.samples =
          static_cast<std::uint64_t>(layout.seconds * static_cast<double>(track.timescale));
      track.sampleBytes = readBig(need(stbl.body, "stsz").body, 4, 4);
      track.perChunk = 1024;
    } else if (handler == "tmcd") {
      track.kind = Kind::timecode;
      // A single sample lasts the whole take, so its duration is the track's length.
      track.samples = 1;
      track.sampleDuration =
          static_cast<std::uint64_t>(layout.seconds * static_cast<double>(track.timescale));
      track.sampleBytes = 4;
      track.leading = samplesOf(clip, stbl);
    } else {
      fail("a track of an unknown kind");
    }
    // Both lists grow together; the rebuild below pairs them by index.
    trackBoxes.push_back(b);
    tracks.push_back(std::move(track));
  }

  // The media data: the timecode sample first, then every chunk in the order of its time.
  const std::uint64_t dataStart = fileType.size() + 16;
  std::uint64_t at = dataStart;
  for (Track& track : tracks) {
    if (track.kind != Kind::timecode) continue;
    track.chunkOffsets.push_back(at);
    at += track.sampleSize(0);
  }
  std::vector<std::uint64_t> next(tracks.size(), 0);
  Take take;
  for (Track& track : tracks) {
    if (track.kind != Kind::timecode) track.chunkOffsets.reserve(track.chunkCount());
    take.samples += track.samples;
    take.chunks += track.chunkCount();
  }
  // Merges the tracks by time, and on a tie the earlier track goes first. With 30 pictures a
  // second and 48 kHz PCM, the sound chunks at 0, 21.3, 42.7 and 64 ms fall around the pictures at
  // 0, 33.3 and 66.7 ms.
  while (true) {
    std::size_t earliest = tracks.size();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].kind == Kind::timecode || next[i] >= tracks[i].chunkCount()) continue;
      if (earliest == tracks.size() ||
          tracks[i].chunkTime(next[i]) < tracks[earliest].chunkTime(next[earliest])) {
        earliest = i;
      }
    }
    if (earliest == tracks.size()) break;
    tracks[earliest].chunkOffsets.push_back(at);
    at += tracks[earliest].chunkBytes(next[earliest]++);
  }
  const std::uint64_t dataEnd = at;
  // Every offset lies below `dataEnd`, so 32-bit ones do when it fits. One choice serves all
  // tracks.
  const bool wideOffsets = dataEnd > UINT32_MAX;

  // The movie box: the clip's, with the take's length and tables and no edit lists.
  const Box movieHeader = need(moov->body, "mvhd");
  const std::uint64_t movieScale = timescaleOf(movieHeader);
  auto inMovieScale = [&](const Track& track) {
    // Multiplies before dividing to keep precision, then rounds down: 299,299 ticks of 30,000 a
    // second are 9,976 in a movie scale of 1,000.
    return track.length() * movieScale / track.timescale;
  };
  std::uint64_t movieLength = 0;
  for (const Track& track : tracks) movieLength = std::max(movieLength, inMovieScale(track));
  std::string movie;
  std::uint64_t tableBytes = 0;
  for (const Track& track : tracks) {
    tableBytes += track.chunkCount() * 8 + (track.perChunk == 1 ? track.samples * 4 : 0);
  }
  movie.reserve(static_cast<std::size_t>(tableBytes + moov->whole.size()));
  {
    // The enclosing block ends the box's life, so its size is in place before `movie` is measured
    // and written.
    OpenBox movieBox(movie, "moov");
    movie += withDuration(movieHeader, 16, 24, movieLength);
    std::size_t index = 0;
    for (const Box& b : children(moov->body)) {
      if (b.type == "mvhd") continue;
      // Left out only when the layout brings its own make or model, which is appended after the
      // tracks.
      if (b.type == "udta" && (!layout.make.empty() || !layout.model.empty())) continue;
      if (b.type != "trak") {
        movie += b.whole;
        continue;
      }
      const Track& track = tracks[index];
      const Box& trak = trackBoxes[index++];
      OpenBox trackBox(movie, "trak");
      for (const Box& part : children(trak.body)) {
        // The clip's edit lists describe two seconds, not the take.
        if (part.type == "edts") continue;
        if (part.type == "tkhd") {
          // A track header counts in the movie's time scale, the media header below in the track's
          // own.
          movie += withDuration(part, 20, 28, inMovieScale(track));
          continue;
        }
        if (part.type != "mdia") {
          movie += part.whole;
          continue;
        }
        OpenBox media(movie, "mdia");
        for (const Box& m : children(part.body)) {
          if (m.type == "mdhd") {
            movie += withDuration(m, 16, 24, track.length());
          } else if (m.type == "minf") {
            OpenBox information(movie, "minf");
            for (const Box& i : children(m.body)) {
              if (i.type == "stbl") {
                writeSampleTable(movie, i, track, wideOffsets);
              } else {
                movie += i.whole;
              }
            }
          } else {
            movie += m.whole;
          }
        }
      }
    }
    if (!layout.make.empty() || !layout.model.empty()) movie += userData(layout);
  }

  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + file.string() + ": " + std::strerror(errno));
  auto put = [&](std::string_view bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote =
          ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        // Kept because close() may change errno before the message is made.
        const int code = errno;
        ::close(fd);
        fail("write " + file.string() + ": " + std::strerror(code));
      }
      done += static_cast<std::size_t>(wrote);
    }
  };
  // A 32-bit size of 1 announces the 64-bit one after the type. That size covers the box's own
  // header, hence from the end of 'ftyp' to `dataEnd`.
  put(fileType + bigEndian(1, 4) + "mdat" + bigEndian(dataEnd - fileType.size(), 8), 0);
  for (const Track& track : tracks) {
    // PCM chunks stay holes: zeros are silence. For the other kinds a chunk is one sample, so
    // sample i belongs at offset i. The second bound in the loop serves takes shorter than the
    // clip.
    if (track.perChunk != 1) continue;
    for (std::size_t i = 0; i < track.leading.size() && i < track.chunkOffsets.size(); ++i) {
      put(track.leading[i], track.chunkOffsets[i]);
    }
  }
  // Lands right after the media data and so fixes the file's length, even where the last chunks
  // were never written.
  put(movie, dataEnd);
  ::close(fd);
  take.fileBytes = dataEnd + movie.size();
  take.movieBoxBytes = movie.size();
  return take;
}

}  // namespace ardentwick::testing::LongTakes
