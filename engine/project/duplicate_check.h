#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/copy/copy_types.h"
#include "engine/media/media_extensions.h"
#include "engine/media/source_file.h"
#include "engine/platform/file_calls.h"
#include "engine/project/project_state.h"

namespace ardentwick {

// One card half's files split into those already backed up and the others, with where the
// card was filed before.
struct DuplicateReport {
  std::vector<SourceFile> already;   // in input order
  std::vector<SourceFile> newFiles;  // the rest, in input order
  // "Day03, A-Cam, Card02": where most matched files were filed; none when no file matched a
  // verified record.
  std::optional<std::string> previousLocation;
  // The source root's path below its volume.
  std::string pathPrefix;

  DuplicateReport() = default;
  DuplicateReport(std::vector<SourceFile> already, std::vector<SourceFile> newFiles,
                  std::optional<std::string> previousLocation, std::string pathPrefix = "")
      : already(std::move(already)),
        newFiles(std::move(newFiles)),
        previousLocation(std::move(previousLocation)),
        pathPrefix(std::move(pathPrefix)) {}

  // Whether the duplicate question is asked: something already backed up, or an earlier
  // location (a file missing on some drive still names where its card went).
  bool hasDuplicates() const;

  // Two sentences counting media files: "This card has 3 clips that were already backed up
  // (Day01, A-Cam, Card02). 2 clips are new."
  std::string message() const;

  // The planned job rewritten to copy only what is missing: every file of `base`, sorted by
  // path, with the copies found on its destinations' drives as existing copies, and no own
  // folders. Reads file status on the drives through `calls`.
  CopyJob newOnlyJob(const CopyJob& base, const std::vector<FileRecord>& records,
                     FileCalls& calls = systemFileCalls()) const;

  friend bool operator==(const DuplicateReport&, const DuplicateReport&) = default;
};

// The comparison of a card half with the project record. Nothing here throws: an unreadable
// drive, a malformed record or an unknown drive only means no copy there.
namespace DuplicateCheck {

// The destination project roots in order and the text naming each inside the record. A drive
// is named by its position.
struct Drives {
  std::vector<std::filesystem::path> roots;
  std::vector<std::string> identities;  // DestinationIdentity of each root

  explicit Drives(std::vector<std::filesystem::path> roots);
};

// Records by their relative path in NFC, in record order. Points into the records it was built
// from, which must outlive it.
using RecordIndex = std::unordered_map<std::string, std::vector<const FileRecord*>>;

// The verified records.
RecordIndex index(const std::vector<FileRecord>& records);
// The records with a media kind and at least one copy, verified or not.
RecordIndex copiesIndex(const std::vector<FileRecord>& records);
// An index of records about to be destroyed would dangle.
RecordIndex index(const std::vector<FileRecord>&&) = delete;
RecordIndex copiesIndex(const std::vector<FileRecord>&&) = delete;

// Every file record's position by its relative path in NFC, kept beside a project's records:
// built once, then brought up to date as records are added, so that checking a card costs the
// card and not the whole project. It holds positions, not the records, so the list may grow
// and move; a record changed in place (verified, copies) is read as it is at each check.
class RecordLookup {
 public:
  RecordLookup() = default;
  explicit RecordLookup(const std::vector<FileRecord>& records) { update(records); }

  // Takes in the records added at the end since the last update. A list shorter than the one
  // seen last, or whose records no longer stand where they were, is taken in afresh.
  void update(const std::vector<FileRecord>& records);

  // The part of index() or copiesIndex() of `records` that the files (and their paths below
  // `pathPrefix`) can match. Brings the lookup up to date first.
  RecordIndex verifiedFor(const std::vector<SourceFile>& files, const std::string& pathPrefix,
                          const std::vector<FileRecord>& records);
  RecordIndex copiesFor(const std::vector<SourceFile>& files, const std::string& pathPrefix,
                        const std::vector<FileRecord>& records);

 private:
  template <typename Keep>
  RecordIndex slice(const std::vector<SourceFile>& files, const std::string& pathPrefix,
                    const std::vector<FileRecord>& records, Keep keep);

  std::unordered_map<std::string, std::vector<size_t>> m_positions;
  size_t m_indexed = 0;
};

// The source root's path below its volume ("DCIM/100CANON"); "" without a volume, for the
// volume itself or for a root elsewhere.
std::string pathPrefix(const std::filesystem::path& root,
                       const std::optional<std::filesystem::path>& volume);

// Records of the file's path (exact after NFC), size and a modification date at most 2.0 s
// away; then those of pathPrefix/path when the prefix is not empty.
std::vector<const FileRecord*> matches(const SourceFile& file, const RecordIndex& index,
                                       const std::string& pathPrefix);

// The copy of the file present on most drives: for every matching record, each drive the
// record names among its copies whose recorded place holds a regular file of the recorded size
// (by lstat) counts for the record's hash; the hash with most drives wins, the smaller on a
// tie, with the place found on each drive. Only records whose place passes the name
// validators are looked at.
std::optional<ExistingCopy> existingCopy(const SourceFile& file, const RecordIndex& copiesIndex,
                                         const std::string& pathPrefix, const Drives& drives,
                                         FileCalls& calls = systemFileCalls());

// "Day03, A-Cam, Card02" for the most frequent day, camera and card; the smallest on a tie.
// Records whose day, camera or card is not a safe folder name of the layout's form are left
// out.
std::optional<std::string> location(const std::vector<const FileRecord*>& records);

// Splits one half's files. Without destinations the verified record alone decides; with them
// (project roots) a file is already backed up only when every root holds a copy of one hash.
DuplicateReport compare(const std::vector<SourceFile>& files,
                        const std::vector<FileRecord>& records, const std::string& pathPrefix,
                        const std::optional<std::vector<std::filesystem::path>>& destinations,
                        FileCalls& calls = systemFileCalls());
// The same with the project's lookup, kept from one card to the next.
DuplicateReport compare(const std::vector<SourceFile>& files,
                        const std::vector<FileRecord>& records, RecordLookup& lookup,
                        const std::string& pathPrefix,
                        const std::optional<std::vector<std::filesystem::path>>& destinations,
                        FileCalls& calls = systemFileCalls());

}  // namespace DuplicateCheck
}  // namespace ardentwick
