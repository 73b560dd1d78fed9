#include "engine/timecode/timecode_reader.h"

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/media/byte_source.h"
#include "engine/media/iso_boxes.h"
#include "engine/timecode/asset_probe.h"
#include "engine/timecode/blocking_io.h"
#include "engine/timecode/bwf_timecode.h"
#include "engine/timecode/byte_reading.h"
#include "engine/timecode/isobmff_timecode.h"
#include "engine/timecode/media_file.h"
#include "engine/timecode/mxf_timecode.h"
#include "engine/timecode/sony_xml_timecode.h"

namespace ardentwick::TimecodeReader {

namespace {

namespace Iso = ISOBMFFTimecode;

// What the movie's own timecode track gave.
struct NoTimecode {};  // the tracks were listed; none carries a usable timecode
struct Unreadable {};  // the tracks cannot be listed, or the timecode track cannot be read
using Embedded = std::variant<ClipTimecode, NoTimecode, Unreadable>;

// The first timecode sample: its bytes, no sample, or a failed read.
struct SampleBytes {
  std::vector<std::byte> bytes;
};
struct NoSample {};
struct CouldNotOpen {};
using FirstSample = std::variant<SampleBytes, NoSample, CouldNotOpen>;

std::string lowerExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::optional<std::uint64_t> big(std::span<const std::byte> bytes, std::int64_t offset,
                                 std::int64_t width) {
  return ByteReading::uint(bytes, offset, width, true);
}

// The handler type a track's media declares ("vide", "soun", "tmcd", …).
std::optional<std::string> handlerType(BufferedBytes& bytes, IsoBoxes::Range track,
                                       IsoBoxes::Budget& budget) {
  std::optional<IsoBoxes::FileBox> media = IsoBoxes::first(bytes, track, "mdia", budget);
  if (!media) return std::nullopt;
  std::optional<IsoBoxes::FileBox> handler = IsoBoxes::first(bytes, media->body, "hdlr", budget);
  if (!handler) return std::nullopt;
  return ByteReading::fourCC(Iso::bodyHead(bytes, handler->body, 12), 8);
}

// The movie's own track reader on its timecode track (the first whose handler is 'tmcd'): its
// first sample description and its first sample.
Embedded timecodeTrack(BufferedBytes& bytes, IsoBoxes::Range track, double duration,
                       const MediaFile& file, IsoBoxes::Budget& budget) {
  // The format description: the first entry of the sample descriptions.
  std::optional<IsoBoxes::FileBox> table = Iso::sampleTable(bytes, track, budget);
  if (!table) return Unreadable{};
  std::optional<IsoBoxes::FileBox> descriptions =
      IsoBoxes::first(bytes, table->body, "stsd", budget);
  if (!descriptions) return Unreadable{};
  const std::vector<std::byte> head = Iso::bodyHead(bytes, descriptions->body, 40);
  std::optional<std::uint64_t> entries = big(head, 4, 4);
  std::optional<std::string> subtype = ByteReading::fourCC(head, 12);
  std::optional<std::uint64_t> flags = big(head, 28, 4);
  std::optional<std::uint64_t> timeScale = big(head, 32, 4);
  std::optional<std::uint64_t> frameDuration = big(head, 36, 4);
  if (!entries || *entries == 0 || !subtype || !flags || !timeScale || !frameDuration) {
    return Unreadable{};
  }

  std::optional<std::uint64_t> chunkOffset = Iso::firstChunkOffset(bytes, table->body, budget);
  FirstSample sample = BlockingIO::run([&]() -> FirstSample {
    if (!chunkOffset) return NoSample{};
    std::optional<std::vector<std::byte>> read = file.read(*chunkOffset, 8);
    if (!read) return CouldNotOpen{};
    if (read->empty()) return NoSample{};
    return SampleBytes{std::move(*read)};
  });
  if (std::holds_alternative<CouldNotOpen>(sample)) return Unreadable{};
  if (std::holds_alternative<NoSample>(sample)) return NoTimecode{};
  const std::vector<std::byte>& sampleBytes = std::get<SampleBytes>(sample).bytes;

  std::int64_t frameNumber = 0;
  if (*subtype == "tc64") {
    std::optional<std::uint64_t> value = big(sampleBytes, 0, 8);
    if (!value) return NoTimecode{};
    frameNumber = static_cast<std::int64_t>(*value);
  } else if (*subtype == "tmcd") {
    std::optional<std::uint64_t> value = big(sampleBytes, 0, 4);
    if (!value) return NoTimecode{};
    frameNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
  } else {
    return NoTimecode{};
  }
  if (*frameDuration == 0) return NoTimecode{};
  std::optional<FrameRate> rate =
      FrameRates::nearest(static_cast<double>(*timeScale) / static_cast<double>(*frameDuration));
  if (!rate) return NoTimecode{};
  Timecode start(frameNumber, *rate, (*flags & 1) != 0);
  return ClipTimecode{start, *rate, duration, TimecodeSource::embedded};
}

// The movie's timecode track and, where it cannot be read, the box walk's answer, from one
// walk of the movie box and one pass over its tracks: the walk's candidate is taken along the
// way, up to the point where the timecode track's outcome no longer needs it.
TimecodeReadResult movie(const std::filesystem::path& path, FileCalls& calls) {
  std::optional<MediaFile> file = MediaFile::open(path, calls);
  if (!file) return TimecodeReadResult::unreadableFormat();
  BufferedBytes bytes(*file);
  IsoBoxes::Budget budget(Iso::kMostBoxes);
  const Iso::MoovLookup moov = Iso::topLevelMoov(bytes, budget);
  if (moov.kind != Iso::MoovLookup::Kind::payload) return Iso::result(moov, bytes, budget);

  const double duration = Iso::movieDuration(bytes, moov.payload, budget);
  std::optional<Embedded> embedded;
  std::optional<ClipTimecode> walked;
  bool anyTrack = false;
  IsoBoxes::FileWalk children(bytes, moov.payload, budget);
  while (std::optional<IsoBoxes::FileBox> child = children.next()) {
    if (child->type != "trak") continue;
    anyTrack = true;
    if (!embedded && handlerType(bytes, child->body, budget) == "tmcd") {
      embedded = timecodeTrack(bytes, child->body, duration, *file, budget);
    }
    if (embedded && !std::holds_alternative<Unreadable>(*embedded)) break;
    if (!walked) walked = Iso::trackTimecode(bytes, child->body, duration, budget);
    if (embedded && walked) break;
  }
  // Tracks but none for timecode: no timecode.
  if (anyTrack && !embedded) return TimecodeReadResult::none();
  if (embedded) {
    if (const auto* clip = std::get_if<ClipTimecode>(&*embedded)) {
      return TimecodeReadResult::found(*clip);
    }
    if (std::holds_alternative<NoTimecode>(*embedded)) return TimecodeReadResult::none();
  }
  return walked ? TimecodeReadResult::found(*walked) : TimecodeReadResult::none();
}

}  // namespace

namespace {

TimecodeReadResult readChosen(const std::filesystem::path& file, FileCalls& calls,
                              std::stop_token stop) {
  const std::string extension = lowerExtension(file);
  if (extension == "r3d" || extension == "braw") return TimecodeReadResult::unreadableFormat();
  if (extension == "wav" || extension == "bwf") return BWFTimecode::read(file, calls);

  if (std::optional<std::filesystem::path> sidecarFile = SonyXMLTimecode::sidecar(file, calls)) {
    if (std::optional<SonyXMLTimecode::Parsed> parsed =
            SonyXMLTimecode::parse(*sidecarFile, calls)) {
      double duration = 0;
      if (parsed->durationFrames) {
        duration = static_cast<double>(*parsed->durationFrames) /
                   FrameRates::framesPerSecond(parsed->rate);
      } else if (std::optional<AssetFacts> asset = AssetProbeJob::probe(file, calls)) {
        // Read in a reader helper: a clip's header cannot hold this process.
        duration = asset->duration.value_or(0);
      }
      return TimecodeReadResult::found(
          ClipTimecode{parsed->start, parsed->rate, duration, TimecodeSource::sidecar});
    }
  }

  if (extension == "mxf") {
    std::optional<ClipTimecode> clip = MXFTimecode::read(file, calls, std::move(stop));
    return clip ? TimecodeReadResult::found(*clip) : TimecodeReadResult::none();
  }
  if (extension == "crm") return ISOBMFFTimecode::result(file, calls);

  return movie(file, calls);
}

}  // namespace

TimecodeReadResult read(const std::filesystem::path& file, FileCalls& calls, std::stop_token stop) {
  try {
    return readChosen(file, calls, std::move(stop));
  } catch (const std::bad_alloc&) {
    // The reader could not hold what the file asks for: the clip cannot be read, and nothing
    // else fails with it.
    return TimecodeReadResult::unreadableFormat();
  }
}

}  // namespace ardentwick::TimecodeReader
