/*
 * Copies a card to several drives in two phases and gathers one result per source file. plan()
 * settles the files whose recorded copies still hold and turns the rest into entries; copyFile()
 * makes each entry's copies and returns a record, or fills the file's result itself when it fails.
 * Fsyncs may finish later than the file's turn, so applyFinished() adds late outcomes to the
 * records, and has to run before verifyFile() turns records into results. syncFolders() comes last
 * and can still mark finished results as failed. Results, records and entries refer to a file by
 * its position in the job.
 */
#include "engine/copy/card_copier.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <system_error>

#include "engine/copy/timed_section.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// The logger is made at first use and shared by the functions here; initialization of a local
// static is thread-safe.
const Logger& logger() {
  static const Logger instance("copy");
  return instance;
}

bool contains(const std::vector<int>& indexes, int index) {
  return std::find(indexes.begin(), indexes.end(), index) != indexes.end();
}

// Compares whole path components, so /a/bc is not below /a/b although the text begins the same,
// while /a/b and /a/b/c are. The length test comes first because std::equal would otherwise read
// past the end of a shorter path.
bool isAtOrBelow(const fs::path& path, const fs::path& folder) {
  std::vector<std::string> pathParts = paths::components(paths::standardize(path));
  std::vector<std::string> folderParts = paths::components(paths::standardize(folder));
  return folderParts.size() <= pathParts.size() &&
         std::equal(folderParts.begin(), folderParts.end(), pathParts.begin());
}

}  // namespace

// The folders and the source are checked before the guard starts and before any copying, so a
// refused destination ends the run early.
CardCopyResult CardCopier::copyCard() {
  const CopyJob& job = m_worker.job();
  if (job.destinations.empty()) throw CopyFailure::noDestinations();
  preflight();
  m_worker.sourceCheck();
  m_worker.guard().start();

  // One slot per job file. By the end each is filled once by plan(), by a failing copyFile() or by
  // verifyFile(), which is why the slots can be dereferenced without a test when the result is
  // built.
  Results results(job.files.size());
  std::vector<PlanEntry> entries = plan(results);

  std::int64_t total = 0;
  for (const PlanEntry& entry : entries) {
    // Work is counted per copy, not per file: 10 bytes for three drives and 4 bytes for one make
    // 34. The verify phase uses the same total, so targets that need no work must still be counted
    // there.
    total += fileAt(entry.file).size * static_cast<std::int64_t>(entry.targets.size());
  }
  m_worker.begin(CopyPhase::copying, total);

  std::vector<VerifyRecord> records;
  try {
    for (size_t position = 0; position < entries.size(); ++position) {
      // The last entry has no follower and passes null.
      const PlanEntry* following = position + 1 < entries.size() ? &entries[position + 1] : nullptr;
      if (std::optional<VerifyRecord> record = copyFile(entries[position], results, following)) {
        records.push_back(std::move(*record));
      }
      // Runs after the new record is stored, so that a finish reported for this very file finds
      // its record too.
      applyFinished(records);
    }
  } catch (...) {
    // A file written whole before the run stopped keeps its copies, as when its fsyncs had
    // not waited.
    try {
      m_pass.finishPending();
    } catch (const CopyFailure&) {
      // The first failure is the one the run reports.
    }
    throw;
  }
  // Every copy is on disk under its name before anything is read back.
  m_pass.finishPending();
  // Needed before verifying: verifyFile() reads back only targets listed as written, so a copy
  // whose late finish was not applied would pass without being read.
  applyFinished(records);

  m_worker.finishPhase();
  m_worker.begin(CopyPhase::verifying, total);
  for (VerifyRecord& record : records) results[record.file] = verifyFile(record);

  // The names of the copies must be on disk before the card can be called verified.
  syncFolders(results);

  m_worker.finishPhase();
  CardCopyResult result;
  for (std::optional<FileResult>& slot : results) result.files.push_back(std::move(*slot));
  // Added only now because m_refuted is filled during planning, when most files have no result
  // yet. Both are keyed by file position, so the number leads straight to the file's result.
  for (const auto& [file, refuted] : m_refuted) {
    for (const auto& [index, place] : refuted) {
      result.files[file].refutedCopies.emplace(job.destinations[static_cast<size_t>(index)], place);
    }
  }
  return result;
}

// A destination that does not exist yet is fine. One that exists must be listed among the job's
// own folders, and unless the run resumes it must also be empty.
void CardCopier::preflight() const {
  const CopyJob& job = m_worker.job();
  for (size_t index = 0; index < job.destinations.size(); ++index) {
    const fs::path& folder = job.destinations[index];
    struct stat info {};
    // Anything at all, a link included.
    if (m_worker.calls().lstat(folder.string(), &info) < 0) continue;
    if (!isOwnFolder(static_cast<int>(index))) throw CopyFailure::destinationExists(folder);
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    // A folder that cannot be listed counts as holding entries. Otherwise an iterator equal to the
    // end iterator means an empty folder.
    bool hasEntries = error || listing != fs::directory_iterator();
    if (!job.resume && hasEntries) throw CopyFailure::destinationExists(folder);
  }
}

// Reads each file that has recorded copies once with no targets, just for its hash, then has those
// copies read back. With three drives and a record for 0 and 2 of which only 0 reads back right,
// the entry targets 1 and 2, skips 0 and expects the recorded hash. A file without a usable
// record, or whose content changed, goes to every drive with no expected hash.
std::vector<CardCopier::PlanEntry> CardCopier::plan(Results& results) {
  const CopyJob& job = m_worker.job();
  const int count = static_cast<int>(job.destinations.size());
  std::vector<int> everyDestination;
  for (int index = 0; index < count; ++index) everyDestination.push_back(index);

  std::vector<PlanEntry> entries;
  for (size_t position = 0; position < job.files.size(); ++position) {
    const SourceFile& file = job.files[position];
    auto recorded = job.existingCopies.find(file.relativePath);
    if (recorded != job.existingCopies.end() && !recorded->second.destinations.empty()) {
      m_worker.throwIfCancelled();
      m_worker.sourceCheck();
      // Recorded copies are trusted only while the source still has the recorded content.
      FileCopyPass::Pass pass = m_pass.copyPass(file, {}, false);
      if (pass.hash && *pass.hash == recorded->second.hash) {
        // A recorded copy counts only once it has been read back with the card's bytes.
        std::vector<int> present = trustedCopies(position, recorded->second);
        std::vector<int> missing;
        for (int index = 0; index < count; ++index) {
          if (!contains(present, index)) missing.push_back(index);
        }
        // A file complete on every drive gets its result here and no entry, so it adds nothing to
        // the totals of the two phases.
        if (missing.empty()) {
          results[position] =
              FileResult{file, recorded->second.hash, true, {}, {}, folders(everyDestination)};
        } else {
          entries.push_back(PlanEntry{position, missing, present, recorded->second.hash});
        }
        continue;
      }
    }
    entries.push_back(PlanEntry{position, everyDestination, {}, std::nullopt});
  }
  return entries;
}

// Sorts the recorded copies three ways. Equal bytes are trusted; a copy that cannot be read is
// only reported; a copy with other bytes is also set aside and noted. The last two stay out of the
// returned list, so plan() makes them targets again.
std::vector<int> CardCopier::trustedCopies(std::size_t file, const ExistingCopy& recorded) {
  const int count = static_cast<int>(m_worker.job().destinations.size());
  std::vector<FileCopyPass::Place> places;
  // The range test on the index keeps a record that names more drives than this job has from
  // reaching past the destinations, here and when copyCard() looks the index up again.
  for (int index : recorded.destinations) {
    auto place = recorded.places.find(index);
    // A copy whose place is not known cannot be read back, so it is not trusted.
    if (index < 0 || index >= count || place == recorded.places.end()) continue;
    places.push_back({index, m_worker.guard().projectRoot(index), place->second.string()});
  }
  // The copies of all drives are read at once, past the cache, as the verify pass reads.
  std::vector<std::optional<std::uint64_t>> found = m_pass.hashCopies(places, false);
  std::vector<int> trusted;
  for (size_t position = 0; position < places.size(); ++position) {
    const FileCopyPass::Place& place = places[position];
    // An empty optional never equals a hash, so an unreadable copy cannot be taken for a match.
    if (found[position] == recorded.hash) {
      trusted.push_back(place.index);
      continue;
    }
    if (!found[position]) {
      logger().warning("The recorded copy " + place.path +
                       " could not be read back; the file is copied to that drive again");
      continue;
    }
    // Other bytes under the recorded name: never left to pass for the clip.
    logger().warning("The recorded copy " + place.path +
                     " differs from the card; it is set aside and the file copied again");
    m_pass.setAside(place.index, place.path);
    m_refuted[file].emplace(place.index, place.path);
  }
  return trusted;
}

// Splits the targets into those to write and those where a resumed run found something, writes the
// first group while hashing the source, settles which hash the copies must have, and then checks
// the second group against it. Returns nothing when the source gives no usable hash; the file's
// failed result is then already stored.
std::optional<CardCopier::VerifyRecord> CardCopier::copyFile(const PlanEntry& entry,
                                                             Results& results,
                                                             const PlanEntry* following) {
  const CopyJob& job = m_worker.job();
  const SourceFile& file = fileAt(entry.file);
  m_worker.throwIfCancelled();
  m_worker.sourceCheck();
  m_worker.setCurrentFile(file.relativePath);

  // When resuming, whatever already sits at a copy's final name is checked, not overwritten.
  std::vector<int> existing;
  // Stays empty when all targets already hold something; the pass below then still reads the
  // source for its hash.
  std::vector<int> toCopy;
  for (int target : entry.targets) {
    struct stat info {};
    const std::string place = m_worker.destPath(target, file);
    // A copy reached through a link inside the card folder is not on the drive.
    bool present = job.resume && isOwnFolder(target) &&
                   m_worker.guard().reachableWithoutLinks(target, fs::path(place).parent_path()) &&
                   m_worker.calls().lstat(place, &info) == 0;
    (present ? existing : toCopy).push_back(target);
  }

  // When resuming, which destinations the next file goes to is known only at its turn.
  const SourceFile* next = following != nullptr ? &fileAt(following->file) : nullptr;
  // Null on a resumed run, where part of the next file's targets may turn out to be present
  // already.
  const std::vector<int>* nextTargets =
      following != nullptr && !job.resume ? &following->targets : nullptr;
  FileCopyPass::Pass pass = m_pass.copyPass(file, toCopy, true, next, nextTargets);
  // What comes next here needs the copies under their names: their fsyncs wait no longer.
  if (pass.finishing && (!existing.empty() || (entry.expected && pass.hash != entry.expected))) {
    m_pass.finishNow(pass);
  }
  std::uint64_t hash = 0;
  if (!entry.expected) {
    // With no recorded hash and no complete read there is nothing to check a copy against, so
    // every target fails as unreadable.
    if (!pass.hash) {
      results[entry.file] = failedResult(entry, 0, FileProblem::unreadable);
      return std::nullopt;
    }
    // Without a recorded hash, the one from this read becomes the reference for all later checks
    // of this file.
    hash = *pass.hash;
  } else if (pass.hash == entry.expected) {
    hash = *entry.expected;
  } else {
    // The source read differently from the recorded copies: one more read decides.
    unlinkCopies(pass.written, file);
    // The first copies were unlinked, so this pass starts over for the same targets. If the record
    // says A and the reads give B then A, the second copies stand. If they give B twice, those are
    // unlinked as well and every target fails as a mismatch.
    FileCopyPass::Pass second = m_pass.copyPass(file, toCopy, false);
    if (second.hash != entry.expected) {
      unlinkCopies(second.written, file);
      results[entry.file] =
          failedResult(entry, second.hash.value_or(0),
                       second.hash ? FileProblem::mismatch : FileProblem::unreadable);
      return std::nullopt;
    }
    // From here on the written and failed lists are those of the second pass; the first pass's
    // copies are gone.
    pass = std::move(second);
    hash = *entry.expected;
  }

  // Late fsync outcomes are not in these lists yet; applyFinished() appends them.
  VerifyRecord record{entry.file,
                      hash,
                      entry.targets,
                      entry.skippedOn,
                      pass.written,
                      std::set<int>(pass.failed.begin(), pass.failed.end()),
                      {}};
  if (!existing.empty()) {
    std::vector<std::optional<std::uint64_t>> found = m_pass.hashDests(existing, file, false);
    for (size_t position = 0; position < existing.size(); ++position) {
      int target = existing[position];
      // A match is neither written nor failed, so verifyFile() does not read it a second time. Its
      // share of the copy total is counted here because no pass wrote it.
      if (found[position] == hash) {
        m_worker.count(file.size);
        continue;
      }
      // A bad copy from an interrupted run is kept on the drive under its set-aside name.
      if (!m_pass.setAside(target, file)) {
        // The name is still taken, so no new copy is attempted and the target counts as a failed
        // write.
        record.failed.insert(target);
        continue;
      }
      FileCopyPass::Pass again = m_pass.copyPass(file, {target}, true);
      // The source has to give the same hash again. If not, the new copy holds other bytes than
      // the file's other copies, so it leaves the final name and the target is a mismatch.
      if (again.hash != hash) {
        record.failed.insert(target);
        record.mismatched.insert(target);
        if (contains(again.written, target)) m_pass.setAside(target, file);
        continue;
      }
      record.written.insert(record.written.end(), again.written.begin(), again.written.end());
      record.failed.insert(again.failed.begin(), again.failed.end());
    }
  }
  return record;
}

void CardCopier::applyFinished(std::vector<VerifyRecord>& records) {
  for (const FileCopyPass::Finished& file : m_pass.takeFinished()) {
    // The file's record is among the last ones made.
    auto record = std::find_if(records.rbegin(), records.rend(), [&](const VerifyRecord& record) {
      return fileAt(record.file).relativePath == file.relativePath;
    });
    if (record == records.rend()) continue;
    // Appended, not assigned: the record may already list copies made while replacing bad ones
    // from an interrupted run.
    record->written.insert(record->written.end(), file.written.begin(), file.written.end());
    record->failed.insert(file.failed.begin(), file.failed.end());
  }
}

// Reads all new copies of the file back together, then gives each bad one a single re-copy. Drives
// that fail end up in the result with their reason, while the others stay good.
FileResult CardCopier::verifyFile(VerifyRecord& record) {
  const SourceFile& file = fileAt(record.file);
  m_worker.setCurrentFile(file.relativePath);

  std::vector<int> toRead;
  for (int target : record.targets) {
    // Left out are targets whose write failed and targets whose existing copy already matched in
    // copyFile().
    if (contains(record.written, target)) toRead.push_back(target);
  }
  std::map<int, std::optional<std::uint64_t>> found;
  if (!toRead.empty()) {
    m_worker.throwIfCancelled();
    std::vector<std::optional<std::uint64_t>> hashes = m_pass.hashDests(toRead, file, true);
    for (size_t position = 0; position < toRead.size(); ++position) {
      found[toRead[position]] = hashes[position];
    }
  }

  for (int target : record.targets) {
    if (!contains(record.written, target)) {
      // Nothing to read back, but the phase total includes this target, so it is counted as done.
      m_worker.count(file.size);
      continue;
    }
    // A copy that could not be read has an empty hash and goes on to the re-copy like one with
    // wrong bytes.
    if (found[target] == record.hash) continue;
    // One more chance: a fresh copy, read back once more.
    m_worker.throwIfCancelled();
    m_worker.calls().unlink(m_worker.destPath(target, file));
    FileCopyPass::Pass again = m_pass.copyPass(file, {target}, false);
    // Three things must hold: the source reads with the same hash, the copy was written, and it
    // reads back with that hash. The order matters, as a copy that was not written is not read.
    bool good = again.hash == record.hash && contains(again.written, target) &&
                m_pass.hashDest(target, file, false) == record.hash;
    if (!good) {
      record.failed.insert(target);
      record.mismatched.insert(target);
      // A copy known to differ from the card never keeps the clip's own name.
      if (contains(again.written, target)) m_pass.setAside(target, file);
    }
  }

  FileResult result{file, record.hash, false, {}, {}, folders(record.skippedOn)};
  // Every mismatched target is also in the failed set, so this loop reaches them all; a failed
  // target that is not mismatched is a write failure.
  for (int index : record.failed) {
    markFailed(
        result, index,
        record.mismatched.count(index) != 0 ? FileProblem::mismatch : FileProblem::writeFailed);
  }
  return result;
}

// Turns a folder that could not be synced into failures of the files this run wrote in it or below
// it. Deeper files count too, since the names leading to them depend on that folder. It needs the
// results of the verify phase, because it changes them in place.
void CardCopier::syncFolders(Results& results) {
  std::vector<DestinationGuard::FolderSyncFailure> failures;
  {
    copytimers::Section timer(copytimers::Kind::folderSyncs);
    failures = m_worker.guard().syncFolders();
  }
  if (failures.empty()) return;
  const CopyJob& job = m_worker.job();
  // Leads from a drive and a final path back to the file's position, as the worker's list of
  // written copies holds only the first two.
  std::map<std::pair<int, std::string>, size_t> fileOf;
  for (size_t position = 0; position < job.files.size(); ++position) {
    for (int index = 0; index < static_cast<int>(job.destinations.size()); ++index) {
      fileOf[{index, m_worker.destPath(index, job.files[position])}] = position;
    }
  }
  std::set<int> drives;
  for (const DestinationGuard::FolderSyncFailure& failure : failures) {
    drives.insert(failure.destination);
    for (const auto& [index, finalPath] : m_worker.written()) {
      if (index != failure.destination) continue;
      if (!isAtOrBelow(fs::path(finalPath).parent_path(), failure.folder)) continue;
      auto found = fileOf.find({index, finalPath});
      // Paths that belong to no file of the job, and files without a result, have nothing to mark.
      if (found == fileOf.end() || !results[found->second]) continue;
      markFailed(*results[found->second], index, FileProblem::writeFailed);
    }
  }
  // Using a set, each drive is checked once however many of its folders failed, and after its
  // files are marked.
  for (int index : drives) m_worker.guard().checkDest(index);
}

const SourceFile& CardCopier::fileAt(std::size_t index) const {
  return m_worker.job().files[index];
}

// Compares standardized text, so the job's own folders must be stored in that same form to be
// recognized.
bool CardCopier::isOwnFolder(int index) const {
  const CopyJob& job = m_worker.job();
  return job.ownFolders.count(
             paths::standardize(job.destinations[static_cast<size_t>(index)]).string()) != 0;
}

std::vector<fs::path> CardCopier::folders(const std::vector<int>& indexes) const {
  std::vector<fs::path> result;
  for (int index : indexes) {
    result.push_back(m_worker.job().destinations[static_cast<size_t>(index)]);
  }
  return result;
}

// Fails every target of the entry for one reason. Drives that already held a good copy stay listed
// as skipped.
FileResult CardCopier::failedResult(const PlanEntry& entry, std::uint64_t hash,
                                    FileProblem problem) const {
  FileResult result{fileAt(entry.file), hash, false, {}, {}, folders(entry.skippedOn)};
  for (int target : entry.targets) markFailed(result, target, problem);
  return result;
}

void CardCopier::unlinkCopies(const std::vector<int>& indexes, const SourceFile& file) const {
  for (int index : indexes) m_worker.calls().unlink(m_worker.destPath(index, file));
}

// May be called repeatedly for one file. The failed list is rebuilt from the problems in job
// order, so failures on drive 2 and then 0 are listed as 0, 2, and a repeated failure adds no
// second entry.
void CardCopier::markFailed(FileResult& result, int index, FileProblem problem) const {
  const std::vector<fs::path>& destinations = m_worker.job().destinations;
  // A file keeps the first reason it failed for on a drive.
  result.problems.emplace(destinations[static_cast<size_t>(index)], problem);
  result.failedDestinations.clear();
  for (const fs::path& folder : destinations) {
    if (result.problems.count(folder) != 0) result.failedDestinations.push_back(folder);
  }
}

}  // namespace ardentwick
