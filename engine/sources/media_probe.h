#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ardentwick::MediaProbe {

// Each probe answers with a text the file records about itself, or nothing when the file
// cannot tell: unreadable, malformed, or without the value. None of them throws or logs.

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

}  // namespace ardentwick::MediaProbe
