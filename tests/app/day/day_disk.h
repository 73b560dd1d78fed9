#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// What the day left on the drives, read with outside tools (xxhsum, xmllint, pdfinfo, ffprobe)
// and a JSON parser of its own, never through the code under test.
namespace ardentwick::testing {

// One file as a drive's project record lists it.
struct RecordedFile {
  std::string relativePath;
  std::string xxh64;
  std::string day;
  std::string camera;
  std::string card;
  std::string kind;
  bool verified = false;

  // Where the record puts the copy below the project folder.
  std::filesystem::path location(const std::filesystem::path& projectRoot) const;
};

// The project folder on a mounted drive: its one folder that holds a project record.
std::filesystem::path projectRootOn(const std::filesystem::path& mount);
// Every file of the project record "00_Docs/.qova-offload/project.json".
std::vector<RecordedFile> recordedFiles(const std::filesystem::path& projectRoot);

// XXH64 of every file by `xxhsum -H1`, as 16 lower-case hexadecimal digits.
std::map<std::filesystem::path, std::string> xxhsum(
    const std::vector<std::filesystem::path>& files);

// The file and hash of every entry of an MHL hash list once `xmllint` found it well formed.
struct MhlEntry {
  std::string file;
  std::string xxh64;
};
std::vector<MhlEntry> mhlEntries(const std::filesystem::path& mhl);

// The page count `pdfinfo` reads; throws CommandFailed when it cannot open the file.
int pdfPages(const std::filesystem::path& pdf);

// The first video stream's codec and profile by `ffprobe` ("prores", "Proxy").
struct VideoFormat {
  std::string codec;
  std::string profile;
};
VideoFormat videoFormat(const std::filesystem::path& movie);

// Regular files below `folder` whose name ends with `ending` (compared without case), sorted.
std::vector<std::filesystem::path> filesEndingWith(const std::filesystem::path& folder,
                                                   const std::string& ending);

// What an interrupted or failed write leaves: hidden part files, temporary files, set-aside
// mismatches, staging folders and unfinished-card markers.
std::vector<std::filesystem::path> leftovers(const std::filesystem::path& mount);
// The unfinished-card markers of a project folder.
std::vector<std::filesystem::path> unfinishedMarkers(const std::filesystem::path& projectRoot);

}  // namespace ardentwick::testing
