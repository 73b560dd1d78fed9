#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/copy/copy_types.h"
#include "engine/copy/copy_worker.h"
#include "engine/copy/file_copy_pass.h"

namespace ardentwick {

// The whole-card algorithm of a run: checks the card folders and the source, plans every
// file (skip, complete on some drives, or copy to all), copies the files one by one, checks
// copies an interrupted run left behind, reads every new copy back from its drive against
// the source hash with one re-copy for a bad copy, and syncs the folders that changed before
// a card can be called verified.
class CardCopier {
 public:
  explicit CardCopier(CopyWorker& worker) : m_worker(worker), m_pass(worker) {}

  // Throws CopyFailure or Cancelled; the run cleans up after it.
  CardCopyResult copyCard();

 private:
  struct PlanEntry {
    std::size_t file;
    std::vector<int> targets;               // ascending
    std::vector<int> skippedOn;             // destinations that already hold a verified copy
    std::optional<std::uint64_t> expected;  // the recorded hash new copies must match
  };

  struct VerifyRecord {
    std::size_t file;
    std::uint64_t hash;
    std::vector<int> targets;
    std::vector<int> skippedOn;
    std::vector<int> written;  // new copies of this run
    std::set<int> failed;
    std::set<int> mismatched;
  };

  using Results = std::vector<std::optional<FileResult>>;

  void preflight() const;
  std::vector<PlanEntry> plan(Results& results);
  // The destinations whose recorded copy of file `file` reads back with the recorded hash,
  // ascending. A copy with other bytes is set aside and noted in m_refuted.
  std::vector<int> trustedCopies(std::size_t file, const ExistingCopy& recorded);
  // `following` is the next entry of the copy phase: its file is read early, and its part
  // files made, while this one is written.
  std::optional<VerifyRecord> copyFile(const PlanEntry& entry, Results& results,
                                       const PlanEntry* following);
  // Completes the records of files whose fsyncs waited and are done now.
  void applyFinished(std::vector<VerifyRecord>& records);
  FileResult verifyFile(VerifyRecord& record);
  void syncFolders(Results& results);

  const SourceFile& fileAt(std::size_t index) const;
  bool isOwnFolder(int index) const;
  std::vector<std::filesystem::path> folders(const std::vector<int>& indexes) const;
  FileResult failedResult(const PlanEntry& entry, std::uint64_t hash, FileProblem problem) const;
  void unlinkCopies(const std::vector<int>& indexes, const SourceFile& file) const;
  void markFailed(FileResult& result, int index, FileProblem problem) const;

  CopyWorker& m_worker;
  FileCopyPass m_pass;
  // Per file index, the recorded copies that read back with other bytes: destination index and
  // the copy's recorded place.
  std::map<std::size_t, std::map<int, std::filesystem::path>> m_refuted;
};

}  // namespace ardentwick
