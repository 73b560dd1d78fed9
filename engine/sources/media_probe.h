#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ardentwick::MediaProbe {

// Each probe answers with a text the file records about itself, or nothing when the file
// cannot tell: unreadable, malformed, or without the value. None of them throws.
//
// The file is opened here and read in the reader helper (engine/platform/helper_process.h)
// under a probe's limits: 1.5 s of CPU and a quarter second a MiB of the file, up to 3 s and 4 s
// a GiB, and a few hundred MiB (engine/platform/reader_file.h). A helper ended by its limits or
// crashing answers nothing, like a file that cannot be read, and the log says why in the
// application's words and the helper's; a file that ended a helper at a limit is not read again
// for its model after its make. The same probes run in this process in InProcess
// below, which the helper's job calls.

// The maker a QuickTime movie records, trimmed. Tried in this order, first non-empty value
// wins: the "com.apple.quicktime.make" key of the mdta metadata (what cameras write), then
// the classic udta "©mak" item that the demuxer calls "make".
std::optional<std::string> quickTimeMake(const std::filesystem::path& file);

// The same for the model: "com.apple.quicktime.model", then udta "©mod" ("model").
std::optional<std::string> quickTimeModel(const std::filesystem::path& file);

// The Originator of a Broadcast WAV file's bext chunk (RIFF or RF64), trimmed; invalid
// UTF-8 comes back with replacement characters.
std::optional<std::string> wavOriginator(const std::filesystem::path& file);

// The Make and Model text of a still image's first image directory (JPEG, TIFF, raw
// formats, HEIC and CR3), as recorded: up to the first zero byte, not trimmed.
std::optional<std::string> tiffMake(const std::filesystem::path& file);
std::optional<std::string> tiffModel(const std::filesystem::path& file);

// The probes as the helper runs them, in the calling process and unbounded: for the helper's
// job and the fuzz targets only.
namespace InProcess {
std::optional<std::string> quickTimeMake(const std::filesystem::path& file);
std::optional<std::string> quickTimeModel(const std::filesystem::path& file);
std::optional<std::string> wavOriginator(const std::filesystem::path& file);
std::optional<std::string> tiffMake(const std::filesystem::path& file);
std::optional<std::string> tiffModel(const std::filesystem::path& file);
}  // namespace InProcess

// The helper's job: the request names the probe, the one descriptor is the file.
inline constexpr std::string_view kJobName = "media-probe";
std::string runJob(std::string_view request, std::span<const int> fds);

}  // namespace ardentwick::MediaProbe
