#include "engine/copy/config_file.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/json_reader.h"

namespace ardentwick::ConfigFile {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An object, or why the text holds none this program can keep.
struct Parsed {
  std::optional<json> object;
  const char* problem = nullptr;
};

Parsed parseObject(std::string_view text) {
  if (text.size() > kMaxBytes)
    return {std::nullopt, "it is larger than a configuration file can be"};
  std::optional<json> parsed = JsonReader::parse(text);
  if (!parsed) {
    return {std::nullopt, "it is not JSON, or nests deeper than a configuration file may"};
  }
  if (!parsed->is_object()) return {std::nullopt, "it does not hold a JSON object"};
  return {std::move(parsed), nullptr};
}

std::string saved(const json& object) {
  std::string text = object.dump(2, ' ', false, json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

// The file's object, when it can be saved again as it was read. Indentation makes a file
// longer than it was read (a compact list of small values many levels down can grow many
// times over), so a file that reads is not yet a file that can be kept.
Parsed keepable(std::string_view text) {
  Parsed parsed = parseObject(text);
  if (parsed.object && !parseObject(saved(*parsed.object)).object) {
    return {std::nullopt, "saved again it would grow larger than a configuration file can be"};
  }
  return parsed;
}

}  // namespace

std::optional<json> decode(std::string_view text) { return keepable(text).object; }

std::optional<std::string> encode(const json& object) {
  std::string text = saved(object);
  if (!parseObject(text).object) return std::nullopt;
  return text;
}

Read read(const fs::path& file) {
  Read result;
  std::string text;
  try {
    text = files::readFile(file, kMaxBytes);
  } catch (const PosixError& error) {
    if (error.code() == ENOENT) return result;
    throw;
  } catch (const Error& error) {
    result.problem = error.what();
    return result;
  }
  Parsed parsed = keepable(text);
  if (parsed.object) {
    result.values = std::move(*parsed.object);
  } else {
    result.problem = parsed.problem;
  }
  return result;
}

fs::path setAside(const fs::path& file) {
  return NoOverwriteRename::moveToFreeName(
      file, file.parent_path() / (file.stem().string() + ".unreadable.json"));
}

void write(const fs::path& file, const json& object) {
  std::optional<std::string> text = encode(object);
  if (!text) throw Error("What would be saved in " + file.string() + " would not read back.");
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) throw PosixError("mkdir", file.parent_path(), error.value());
  files::replaceAtomically(file, *text);
}

}  // namespace ardentwick::ConfigFile
