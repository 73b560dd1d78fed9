/*
 * Reads back what is on a drive so that tests can compare the project record with the files
 * themselves. A typical path goes from the mount to the project folder, from there to the parsed
 * record, and from each recorded file to its place on disk, which can then be hashed. Other
 * functions question hash lists, PDFs and movies through command-line tools and parse their text
 * output. Nothing is cached, so each call sees the drive as it is then.
 */
#include "tests/app/day/day_disk.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/run_command.h"

namespace ardentwick::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecord = "00_Docs/.qova-offload/project.json";
constexpr const char* kUnfinished = "00_Docs/.qova-offload/unfinished";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips the end only, which is where command output has its newline; leading spaces stay.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

// The kind picks the top folder, so a photo lands in
// 03_GFX/02_Photos/<day>/<camera>/<card>/<relativePath>. An empty or unknown kind throws.
// relativePath must really be relative, since joining an absolute path would discard everything
// before it.
fs::path RecordedFile::location(const fs::path& projectRoot) const {
  fs::path captured;
  if (kind == "video") captured = "01_Footage/01_Captured";
  if (kind == "audio") captured = "02_Audio/01_Captured";
  if (kind == "photo") captured = "03_GFX/02_Photos";
  if (captured.empty()) throw std::runtime_error("a record of no known kind: " + kind);
  return projectRoot / captured / day / camera / card / relativePath;
}

// The record identifies the folder, not its name, so other folders on the drive are passed over.
// Directory order is unspecified: with two projects on one drive, either could be returned.
fs::path projectRootOn(const fs::path& mount) {
  for (const fs::directory_entry& entry : fs::directory_iterator(mount)) {
    if (entry.is_directory() && fs::exists(entry.path() / kRecord)) return entry.path();
  }
  throw std::runtime_error("no project folder on " + mount.string());
}

std::vector<RecordedFile> recordedFiles(const fs::path& projectRoot) {
  std::ifstream input(projectRoot / kRecord, std::ios::binary);
  // A record that can't be opened gives empty input, which the parser rejects by throwing.
  const nlohmann::json record = nlohmann::json::parse(input);
  std::vector<RecordedFile> files;
  for (const nlohmann::json& entry : record.at("records")) {
    RecordedFile file;
    file.relativePath = entry.at("relativePath").get<std::string>();
    file.xxh64 = entry.at("xxh64").get<std::string>();
    file.day = entry.at("day").get<std::string>();
    file.camera = entry.at("camera").get<std::string>();
    file.card = entry.at("card").get<std::string>();
    // Only the kind may be absent; a missing value for the other fields throws. An absent kind
    // becomes empty, and location() then throws for that file.
    file.kind = entry.value("kind", std::string());
    file.verified = entry.at("verified").get<bool>();
    files.push_back(std::move(file));
  }
  return files;
}

std::map<fs::path, std::string> xxhsum(const std::vector<fs::path>& files) {
  std::map<fs::path, std::string> hashes;
  // Without file arguments xxhsum would read standard input instead.
  if (files.empty()) return hashes;
  // -q: no progress lines on standard error, which the output carries too.
  std::vector<std::string> command = {"xxhsum", "-q", "-H1"};
  for (const fs::path& file : files) command.push_back(file.string());
  std::istringstream lines(runCommandOrThrow(command));
  std::string line;
  while (std::getline(lines, line)) {
    // "<16 hex digits>  <path>", after whatever a carriage return wiped off the line.
    if (const std::size_t wiped = line.rfind('\r'); wiped != std::string::npos) {
      line.erase(0, wiped + 1);
    }
    // The first double space ends the hash, so a path that contains double spaces itself stays
    // whole. Lines without one are skipped.
    const std::size_t gap = line.find("  ");
    if (gap == std::string::npos) continue;
    hashes[fs::path(line.substr(gap + 2))] = lowered(line.substr(0, gap));
  }
  return hashes;
}

std::vector<MhlEntry> mhlEntries(const fs::path& mhl) {
  runCommandOrThrow({"xmllint", "--noout", mhl.string()});
  const int count =
      std::stoi(runCommandOrThrow({"xmllint", "--xpath", "count(/hashlist/hash)", mhl.string()}));
  std::vector<MhlEntry> entries;
  // XPath positions start at 1. Each entry costs two more xmllint runs, and a missing element
  // yields an empty string, not an error.
  for (int index = 1; index <= count; ++index) {
    const std::string at = "/hashlist/hash[" + std::to_string(index) + "]/";
    MhlEntry entry;
    entry.file =
        trimmed(runCommandOrThrow({"xmllint", "--xpath", "string(" + at + "file)", mhl.string()}));
    entry.xxh64 = lowered(trimmed(
        runCommandOrThrow({"xmllint", "--xpath", "string(" + at + "xxhash64be)", mhl.string()})));
    entries.push_back(std::move(entry));
  }
  return entries;
}

int pdfPages(const fs::path& pdf) {
  std::istringstream lines(runCommandOrThrow({"pdfinfo", pdf.string()}));
  std::string line;
  while (std::getline(lines, line)) {
    // Matches only at the start of the line. std::stoi skips the padding, so "Pages:   3" gives 3;
    // without such a line the result is 0.
    if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
  }
  return 0;
}

VideoFormat videoFormat(const fs::path& movie) {
  std::istringstream lines(runCommandOrThrow({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                              "-show_entries", "stream=codec_name,profile", "-of",
                                              "default=noprint_wrappers=1", movie.string()}));
  // Both fields stay empty when ffprobe reports no video stream.
  VideoFormat format;
  std::string line;
  while (std::getline(lines, line)) {
    line = trimmed(line);
    if (line.rfind("codec_name=", 0) == 0) format.codec = line.substr(11);
    if (line.rfind("profile=", 0) == 0) format.profile = line.substr(8);
  }
  return format;
}

std::vector<fs::path> filesEndingWith(const fs::path& folder, const std::string& ending) {
  std::vector<fs::path> found;
  std::error_code error;
  // A missing folder counts as having no matches; without this check the iterator below would
  // throw.
  if (!fs::is_directory(folder, error)) return found;
  const std::string wanted = lowered(ending);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && lowered(entry.path().filename().string()).ends_with(wanted)) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<fs::path> leftovers(const fs::path& mount) {
  std::vector<fs::path> found;
  // Folders are tested as well as files, so a staging folder is listed itself, and its contents
  // only if they match on their own.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(mount)) {
    const std::string name = entry.path().filename().string();
    const bool part = name.ends_with(".qovapart");
    const bool temporary = name.size() > 1 && name[0] == '.' && name.ends_with(".tmp");
    const bool setAside = name.find(".mismatch-") != std::string::npos;
    const bool staging = name.rfind(".staging-", 0) == 0;
    // A marker has no telling name, so its place decides: a regular file directly inside
    // .qova-offload/unfinished.
    const bool marker = entry.is_regular_file() &&
                        entry.path().parent_path().filename() == "unfinished" &&
                        entry.path().parent_path().parent_path().filename() == ".qova-offload";
    if (part || temporary || setAside || staging || marker) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<fs::path> unfinishedMarkers(const fs::path& projectRoot) {
  std::vector<fs::path> found;
  std::error_code error;
  // With the error code, a folder that doesn't exist gives an empty range instead of an exception,
  // so a project without markers returns an empty list.
  for (const fs::directory_entry& entry :
       fs::directory_iterator(projectRoot / kUnfinished, error)) {
    if (entry.is_regular_file()) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace ardentwick::testing
