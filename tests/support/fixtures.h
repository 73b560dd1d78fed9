#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ardentwick::testing {

// Where a clip carries its camera make and model.
enum class MakeModelTags {
  quickTimeKeys,  // "mdta" keys: com.apple.quicktime.make and com.apple.quicktime.model
  userData,       // "udta" items: ©mak and ©mod (read back as "make" and "model")
};

struct ClipOptions {
  double durationSeconds = 1.0;
  std::string frameRate = "25";
  // Start timecode ("01:00:00:00"), written as a timecode track.
  std::optional<std::string> timecode;
  std::optional<std::string> make;
  std::optional<std::string> model;
  MakeModelTags tags = MakeModelTags::quickTimeKeys;
  // A 48 kHz tone as a second track.
  bool audio = false;
};

// Writes a tiny clip (64x36 MPEG-4 video) with the ffmpeg command. The container follows the
// extension; timecode tracks and make/model tags need ".mov". Throws CommandFailed.
void makeClip(const std::filesystem::path& path, const ClipOptions& options = {});

// Writes a small grey JPEG with the ffmpeg command. Throws CommandFailed.
void makeJpeg(const std::filesystem::path& path);

// Sets Exif.Image.Make and Exif.Image.Model (those given) in an existing image with the exiv2
// command. Throws CommandFailed.
void setExifMakeAndModel(const std::filesystem::path& path, const std::optional<std::string>& make,
                         const std::optional<std::string>& model);

// Writes a HEIC image with heif-enc, which carries over the Exif make and model of the JPEG
// it encodes. Throws CommandFailed.
void makeHeic(const std::filesystem::path& path, const std::optional<std::string>& make = {},
              const std::optional<std::string>& model = {});

}  // namespace ardentwick::testing
