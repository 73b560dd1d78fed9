/*
 * Makes small media files by running command-line tools and passing each one an argument list,
 * with no shell quoting involved. Clips and JPEGs come from ffmpeg's generated sources; a HEIC
 * starts as a scratch JPEG that is tagged and then encoded.
 */
#include "tests/support/fixtures.h"

#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

#include <vector>

namespace ardentwick::testing {

void makeClip(const std::filesystem::path& path, const ClipOptions& options) {
  // std::to_string gives six decimals, so 1.0 becomes "1.000000" in both the source descriptions
  // and the -t option.
  const std::string duration = std::to_string(options.durationSeconds);
  const std::string video =
      "testsrc2=size=64x36:rate=" + options.frameRate + ":duration=" + duration;
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y",
                                      "-f",     "lavfi",    "-i", video};
  // The second input has to come before the codec options, because ffmpeg applies options to the
  // next file named.
  if (options.audio) {
    command.insert(command.end(), {"-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000:duration=" + duration});
  }
  command.insert(command.end(), {"-c:v", "mpeg4"});
  if (options.audio) {
    // MP4 takes no plain PCM.
    command.insert(command.end(), {"-c:a", path.extension() == ".mov" ? "pcm_s16le" : "aac"});
  }
  if (options.timecode) {
    command.insert(command.end(), {"-timecode", *options.timecode});
  }
  const bool keys = options.tags == MakeModelTags::quickTimeKeys;
  // Without this flag the mov muxer writes make and model as user data instead of metadata keys.
  // It is left out when there is nothing to tag.
  if (keys && (options.make || options.model)) {
    command.insert(command.end(), {"-movflags", "use_metadata_tags"});
  }
  if (options.make) {
    command.insert(command.end(),
                   {"-metadata", (keys ? "com.apple.quicktime.make=" : "make=") + *options.make});
  }
  if (options.model) {
    command.insert(command.end(), {"-metadata", (keys ? "com.apple.quicktime.model=" : "model=") +
                                                    *options.model});
  }
  command.insert(command.end(), {"-t", duration, path.string()});
  runCommandOrThrow(command);
}

void makeJpeg(const std::filesystem::path& path) {
  runCommandOrThrow({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "color=c=gray:size=64x64", "-frames:v", "1", path.string()});
}

void setExifMakeAndModel(const std::filesystem::path& path, const std::optional<std::string>& make,
                         const std::optional<std::string>& model) {
  std::vector<std::string> command = {"exiv2"};
  if (make) {
    command.insert(command.end(), {"-M", "set Exif.Image.Make Ascii " + *make});
  }
  if (model) {
    command.insert(command.end(), {"-M", "set Exif.Image.Model Ascii " + *model});
  }
  // Only the program name is there, so neither tag was given and the image stays as it is.
  if (command.size() == 1) {
    return;
  }
  command.push_back(path.string());
  runCommandOrThrow(command);
}

void makeHeic(const std::filesystem::path& path, const std::optional<std::string>& make,
              const std::optional<std::string>& model) {
  TempTree scratch;
  const std::filesystem::path jpeg = scratch.at("source.jpg");
  makeJpeg(jpeg);
  // The tags go in before encoding, since the encoder takes them over from the JPEG.
  setExifMakeAndModel(jpeg, make, model);
  runCommandOrThrow({"heif-enc", "-q", "50", "-o", path.string(), jpeg.string()});
}

}  // namespace ardentwick::testing
