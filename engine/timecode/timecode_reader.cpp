#include "engine/timecode/timecode_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/platform/overloaded.h"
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
std::optional<std::string> handlerType(const Iso::Box& track) {
  std::optional<Iso::Box> media = Iso::firstBox(Iso::boxes(track.body), "mdia");
  if (!media) return std::nullopt;
  std::optional<Iso::Box> handler = Iso::firstBox(Iso::boxes(media->body), "hdlr");
  if (!handler) return std::nullopt;
  return ByteReading::fourCC(handler->body, 8);
}

// The movie's own track reader: the first track whose handler is 'tmcd', its first sample
// description and its first sample.
Embedded embedded(const std::filesystem::path& path, FileCalls& calls) {
  std::optional<MediaFile> file = MediaFile::open(path, calls);
  if (!file) return Unreadable{};
  Iso::MoovLookup moov = Iso::topLevelMoov(*file);
  if (moov.kind != Iso::MoovLookup::Kind::payload) return Unreadable{};
  const std::vector<Iso::Box> children = Iso::boxes(moov.payload);

  std::optional<Iso::Box> timecodeTrack;
  bool anyTrack = false;
  for (const Iso::Box& box : children) {
    if (box.type != "trak") continue;
    anyTrack = true;
    if (handlerType(box) == "tmcd") {
      timecodeTrack = box;
      break;
    }
  }
  if (!anyTrack) return Unreadable{};
  if (!timecodeTrack) return NoTimecode{};

  // The format description: the first entry of the sample descriptions.
  std::optional<Iso::Box> table = Iso::sampleTable(*timecodeTrack);
  if (!table) return Unreadable{};
  const std::vector<Iso::Box> tableChildren = Iso::boxes(table->body);
  std::optional<Iso::Box> descriptions = Iso::firstBox(tableChildren, "stsd");
  if (!descriptions) return Unreadable{};
  std::optional<std::uint64_t> entries = big(descriptions->body, 4, 4);
  std::optional<std::string> subtype = ByteReading::fourCC(descriptions->body, 12);
  std::optional<std::uint64_t> flags = big(descriptions->body, 28, 4);
  std::optional<std::uint64_t> timeScale = big(descriptions->body, 32, 4);
  std::optional<std::uint64_t> frameDuration = big(descriptions->body, 36, 4);
  if (!entries || *entries == 0 || !subtype || !flags || !timeScale || !frameDuration) {
    return Unreadable{};
  }

  std::optional<std::uint64_t> chunkOffset = Iso::firstChunkOffset(tableChildren);
  FirstSample sample = BlockingIO::run([&]() -> FirstSample {
    if (!chunkOffset) return NoSample{};
    std::optional<std::vector<std::byte>> bytes = file->read(*chunkOffset, 8);
    if (!bytes) return CouldNotOpen{};
    if (bytes->empty()) return NoSample{};
    return SampleBytes{std::move(*bytes)};
  });
  if (std::holds_alternative<CouldNotOpen>(sample)) return Unreadable{};
  if (std::holds_alternative<NoSample>(sample)) return NoTimecode{};
  const std::vector<std::byte>& bytes = std::get<SampleBytes>(sample).bytes;

  std::int64_t frameNumber = 0;
  if (*subtype == "tc64") {
    std::optional<std::uint64_t> value = big(bytes, 0, 8);
    if (!value) return NoTimecode{};
    frameNumber = static_cast<std::int64_t>(*value);
  } else if (*subtype == "tmcd") {
    std::optional<std::uint64_t> value = big(bytes, 0, 4);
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
  return ClipTimecode{start, *rate, Iso::movieDuration(children), TimecodeSource::embedded};
}

}  // namespace

TimecodeReadResult read(const std::filesystem::path& file, FileCalls& calls) {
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
      } else if (std::optional<AssetProbe> asset = AssetProbe::open(file, calls)) {
        duration = asset->duration().value_or(0);
      }
      return TimecodeReadResult::found(
          ClipTimecode{parsed->start, parsed->rate, duration, TimecodeSource::sidecar});
    }
  }

  if (extension == "mxf") {
    std::optional<ClipTimecode> clip = MXFTimecode::read(file, calls);
    return clip ? TimecodeReadResult::found(*clip) : TimecodeReadResult::none();
  }
  if (extension == "crm") return ISOBMFFTimecode::result(file, calls);

  return std::visit(Overloaded{
                        [](const ClipTimecode& clip) { return TimecodeReadResult::found(clip); },
                        [](NoTimecode) { return TimecodeReadResult::none(); },
                        [&](Unreadable) { return ISOBMFFTimecode::result(file, calls); },
                    },
                    embedded(file, calls));
}

}  // namespace ardentwick::TimecodeReader
