#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/media/source_file.h"
#include "engine/platform/error.h"

namespace ardentwick {

// The device and inode of a source root when it was scanned.
struct SourceIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  // Follows symbolic links; nothing when the path is gone or unreadable.
  static std::optional<SourceIdentity> of(const std::filesystem::path& path);

  friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// Some destinations already hold a verified copy with this hash.
struct ExistingCopy {
  std::uint64_t hash = 0;
  std::set<int> destinations;  // indexes into CopyJob::destinations
  // Where each of those drives holds its copy (below the card folder's project root). A copy
  // is read back before it counts; one without a place is not trusted.
  std::map<int, std::filesystem::path> places = {};

  friend bool operator==(const ExistingCopy&, const ExistingCopy&) = default;
};

// Which files of a source go to which card folders, and what is known about them already.
struct CopyJob {
  std::filesystem::path sourceRoot;
  std::vector<SourceFile> files;
  std::vector<std::filesystem::path> destinations;     // one card folder per drive
  std::map<std::string, ExistingCopy> existingCopies;  // by relative path
  bool resume = false;
  std::set<std::string> ownFolders;  // standardized paths
  std::optional<SourceIdentity> sourceIdentity;

  CopyJob() = default;
  CopyJob(std::filesystem::path sourceRoot, std::vector<SourceFile> files,
          std::vector<std::filesystem::path> destinations,
          std::map<std::string, ExistingCopy> existingCopies = {}, bool resume = false)
      : sourceRoot(std::move(sourceRoot)),
        files(std::move(files)),
        destinations(std::move(destinations)),
        existingCopies(std::move(existingCopies)),
        resume(resume) {}

  friend bool operator==(const CopyJob&, const CopyJob&) = default;
};

enum class CopyPhase { copying, verifying };

struct CopyProgress {
  CopyPhase phase = CopyPhase::copying;
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
  double bytesPerSecond = 0;
  std::string currentFile;

  friend bool operator==(const CopyProgress&, const CopyProgress&) = default;
};

enum class FileProblem { unreadable, writeFailed, mismatch };

namespace FileProblems {
const char* toRaw(FileProblem problem);
std::optional<FileProblem> fromRaw(std::string_view raw);
const char* message(FileProblem problem);
}  // namespace FileProblems

// The outcome of one file on every destination.
struct FileResult {
  SourceFile file;
  std::uint64_t xxh64 = 0;  // 0 when the source could not be read whole
  bool skipped = false;
  std::vector<std::filesystem::path> failedDestinations;
  std::map<std::filesystem::path, FileProblem> problems;
  std::vector<std::filesystem::path> skippedOn;
  // Recorded copies that read back with other bytes than the card's, by destination card
  // folder: where each one was (it was set aside where it could be moved). Their records no
  // longer hold.
  std::map<std::filesystem::path, std::filesystem::path> refutedCopies = {};

  friend bool operator==(const FileResult&, const FileResult&) = default;
};

struct CardCopyResult {
  std::vector<FileResult> files;

  std::vector<std::string> failedFiles() const;
  bool verified() const { return failedFiles().empty(); }

  friend bool operator==(const CardCopyResult&, const CardCopyResult&) = default;
};

// A failure that stops a whole card half.
class CopyFailure : public Error {
 public:
  enum class Kind {
    destinationDisconnected,
    destinationExists,
    sourceDisconnected,
    noDestinations
  };

  static CopyFailure destinationDisconnected(std::filesystem::path folder);
  static CopyFailure destinationExists(std::filesystem::path folder);
  static CopyFailure sourceDisconnected();
  static CopyFailure noDestinations();

  Kind kind() const noexcept { return m_kind; }
  // The card folder, for the two kinds that carry one.
  const std::optional<std::filesystem::path>& folder() const noexcept { return m_folder; }

  friend bool operator==(const CopyFailure& left, const CopyFailure& right) {
    return left.m_kind == right.m_kind && left.m_folder == right.m_folder;
  }

 private:
  CopyFailure(Kind kind, std::optional<std::filesystem::path> folder);

  Kind m_kind;
  std::optional<std::filesystem::path> m_folder;
};

}  // namespace ardentwick
