#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A file of the user's configuration that holds one JSON object (the settings, a preference
// domain). Whatever such a file holds, reading it costs little: it is read only up to a size
// and a nesting depth that no file of ours comes near. And nothing is written that the next
// read would refuse, so a file is set aside at most once and never grows from start to start.
namespace ardentwick::ConfigFile {

// A settings file of ten recent projects with long paths holds a few kilobytes.
inline constexpr size_t kMaxBytes = 1024 * 1024;

// The object in `text`: at most kMaxBytes of JSON nested no deeper than the depth-limited
// reader allows, whose saved form (encode) reads back too. Nothing otherwise.
std::optional<nlohmann::json> decode(std::string_view text);

// The text `object` is saved as: two-space indentation and a final newline, with text that is
// not UTF-8 replaced. Nothing when that text would not decode.
std::optional<std::string> encode(const nlohmann::json& object);

struct Read {
  nlohmann::json values = nlohmann::json::object();  // empty unless the file was kept
  std::string problem;  // why the file cannot be kept; empty when it was read or is missing
};

// Reads the file. A missing file reads as an empty object without a problem; one that cannot
// be opened or read throws its PosixError.
Read read(const std::filesystem::path& file);

// Moves the file to "<stem>.unreadable.json" beside it, or to the first free numbered name
// ("<stem>.unreadable (2).json"), and returns where it went. Throws PosixError.
std::filesystem::path setAside(const std::filesystem::path& file);

// Replaces the file atomically with the object's saved form, making its folder first. Throws
// Error, also before anything is written when the object would not read back.
void write(const std::filesystem::path& file, const nlohmann::json& object);

}  // namespace ardentwick::ConfigFile
