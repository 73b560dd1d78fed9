/*
 * Gives the copy job's value types their behaviour: reading a folder's identity, turning file
 * problems into stored words and user-facing text, and listing failed files. CopyFailure objects
 * come from four named factories, which feed one private constructor that picks the message from
 * the kind.
 */
#include "engine/copy/copy_types.h"

#include <sys/stat.h>

namespace ardentwick {

std::optional<SourceIdentity> SourceIdentity::of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return SourceIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

namespace FileProblems {

const char* toRaw(FileProblem problem) {
  switch (problem) {
    case FileProblem::unreadable:
      return "unreadable";
    case FileProblem::writeFailed:
      return "writeFailed";
    case FileProblem::mismatch:
      return "mismatch";
  }
  // Reached only by a value outside the enum, which is then written as unreadable.
  return "unreadable";
}

// Searches through toRaw, so both directions share one set of words. The match is exact:
// "mismatch" gives the problem, "Mismatch" or an empty text gives nothing.
std::optional<FileProblem> fromRaw(std::string_view raw) {
  for (FileProblem problem :
       {FileProblem::unreadable, FileProblem::writeFailed, FileProblem::mismatch}) {
    if (raw == toRaw(problem)) return problem;
  }
  return std::nullopt;
}

const char* message(FileProblem problem) {
  switch (problem) {
    case FileProblem::unreadable:
      return "Couldn't be read from the card";
    case FileProblem::writeFailed:
      return "Couldn't be written to the drive";
    case FileProblem::mismatch:
      return "Didn't match the card after copying";
  }
  return "";
}

}  // namespace FileProblems

// Keeps the order of files and lists a file once however many destinations failed: failures on two
// of three drives add one path. An empty list is what makes verified() true.
std::vector<std::string> CardCopyResult::failedFiles() const {
  std::vector<std::string> paths;
  for (const FileResult& result : files) {
    if (!result.failedDestinations.empty()) paths.push_back(result.file.relativePath);
  }
  return paths;
}

namespace {
const char* failureText(CopyFailure::Kind kind) {
  switch (kind) {
    case CopyFailure::Kind::destinationDisconnected:
      return "Drive disconnected";
    case CopyFailure::Kind::destinationExists:
      return "Card folder already exists";
    case CopyFailure::Kind::sourceDisconnected:
      return "Card disconnected";
    case CopyFailure::Kind::noDestinations:
      return "No destination drives";
  }
  return "";
}
}  // namespace

// Private, so that only the factories decide which kinds carry a folder.
CopyFailure::CopyFailure(Kind kind, std::optional<std::filesystem::path> folder)
    : Error(failureText(kind)), m_kind(kind), m_folder(std::move(folder)) {}

CopyFailure CopyFailure::destinationDisconnected(std::filesystem::path folder) {
  return CopyFailure(Kind::destinationDisconnected, std::move(folder));
}
CopyFailure CopyFailure::destinationExists(std::filesystem::path folder) {
  return CopyFailure(Kind::destinationExists, std::move(folder));
}
CopyFailure CopyFailure::sourceDisconnected() {
  return CopyFailure(Kind::sourceDisconnected, std::nullopt);
}
CopyFailure CopyFailure::noDestinations() {
  return CopyFailure(Kind::noDestinations, std::nullopt);
}

}  // namespace ardentwick
