#include "engine/project/project_store.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/copy/xxh64.h"
#include "engine/platform/files.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "engine/project/project_record_file.h"

namespace ardentwick {

namespace fs = std::filesystem;

ProjectDecodingError::ProjectDecodingError(Kind kind, std::string codingPath,
                                           const std::string& description)
    : Error(description), m_kind(kind), m_codingPath(std::move(codingPath)) {}

ProjectStoreError ProjectStoreError::saveFailed(std::map<fs::path, std::exception_ptr> failures) {
  return ProjectStoreError(Kind::saveFailed, std::move(failures));
}

ProjectStoreError::ProjectStoreError(Kind kind, std::map<fs::path, std::exception_ptr> failures)
    : Error("The project's record couldn't be saved on every drive."),
      m_kind(kind),
      m_failures(std::move(failures)) {}

DifferentProjectError::DifferentProjectError(std::string name)
    : Error("That drive already has a different project called " + name + "."),
      m_name(std::move(name)) {}

namespace ProjectStore {

namespace {

const Logger kLog("project");

// (day, camera, card, relativePath): one file of one card folder, whatever its kind.
using FileKey = std::tuple<std::string, std::string, std::string, std::string>;

FileKey keyOf(const FileRecord& record) {
  return {record.day, record.camera, record.card, record.relativePath};
}

// The kinds a file is known under: one bit per MediaKind, and kNoKind for a record written
// before the kind was kept.
using Kinds = unsigned;
constexpr Kinds kNoKind = 1u << 8;

Kinds kindOf(const FileRecord& record) {
  return record.kind ? 1u << static_cast<unsigned>(*record.kind) : kNoKind;
}

// Whether a file of `kind` adds a file to those known under `known`: a record without a kind
// is a version of any file of its folder and path, and one with a kind is another version of a
// record without one.
bool addsAFile(Kinds known, Kinds kind) {
  if (known == 0) return true;
  if (kind == kNoKind || (known & kNoKind) != 0) return false;
  return (known & kind) == 0;
}

// The schemaVersion of the records this build writes.
constexpr std::int64_t kSchemaVersion = 1;

struct LoadedRecord {
  ProjectState state;
  std::uint64_t digest = 0;   // of the file's bytes
  std::vector<size_t> roots;  // the roots holding these bytes, by their index
};

// The XXH64 of the bytes a save of `state` writes, made in blocks and never held whole.
std::uint64_t digestOfText(const ProjectState& state) {
  XXH64 digest;
  encodeInBlocks(state, size_t{1} << 20,
                 [&](std::string_view block) { digest.update(block.data(), block.size()); });
  return digest.digest();
}

// Whether a save of the decoded record writes the bytes it was read from: nothing of it is
// left out (keys this build does not know) or changed (finer dates, another layout), and it is
// of no newer schemaVersion than this build writes.
bool writesBackWhole(const LoadedRecord& record) {
  return record.state.schemaVersion <= kSchemaVersion &&
         digestOfText(record.state) == record.digest;
}

}  // namespace

LoadedProject loadWithBehind(const std::vector<fs::path>& projectRoots) {
  std::vector<LoadedRecord> loaded;
  std::vector<fs::path> withoutRecord;
  std::exception_ptr firstError;
  for (size_t index = 0; index < projectRoots.size(); ++index) {
    const fs::path file = Layout::stateFile(projectRoots[index]);
    try {
      // The drives are saved together, so their records are mostly the same bytes: a copy
      // adds nothing to what is loaded, and decoding it would hold the record twice.
      if (!loaded.empty()) {
        const std::uint64_t digest = digestOf(file, systemFileCalls());
        auto same = std::find_if(loaded.begin(), loaded.end(),
                                 [&](const LoadedRecord& known) { return known.digest == digest; });
        if (same != loaded.end()) {
          same->roots.push_back(index);
          continue;
        }
      }
      auto [state, digest] = decodeFile(file, systemFileCalls());
      loaded.push_back({std::move(state), digest, {index}});
    } catch (const PosixError& error) {
      if (error.call() == "open" && (error.code() == ENOENT || error.code() == ENOTDIR)) {
        withoutRecord.push_back(projectRoots[index]);
        continue;
      }
      kLog.warning("The project record at " + file.string() + " couldn't be read: " + error.what());
      if (!firstError) firstError = std::current_exception();
    } catch (const Error& error) {
      kLog.warning("The project record at " + file.string() + " couldn't be read: " + error.what());
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (loaded.empty()) {
    if (firstError) std::rethrow_exception(firstError);
    return {std::nullopt, {}, std::move(withoutRecord)};
  }

  size_t anchorIndex = 0;
  for (size_t i = 1; i < loaded.size(); ++i) {
    if (loaded[i].state.updatedAt > loaded[anchorIndex].state.updatedAt) anchorIndex = i;
  }
  // Whether the anchor's drive may be brought up to date, judged before its record is moved:
  // only needed when another drive's record differs.
  const bool anchorWhole = loaded.size() > 1 && writesBackWhole(loaded[anchorIndex]);
  ProjectState result = std::move(loaded[anchorIndex].state);

  // A reused drive can carry another project of the same name; any choice between them could
  // overwrite the real one on the next save.
  for (size_t i = 0; i < loaded.size(); ++i) {
    const LoadedRecord& other = loaded[i];
    if (i != anchorIndex && other.state.name == result.name && !other.state.isSameProject(result)) {
      throw DifferentProjectError(result.name);
    }
  }

  // Records only another drive holds join the anchor, newest record first, so each file keeps
  // its newest known version and never gains a second one.
  std::vector<const LoadedRecord*> others;
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (i != anchorIndex && loaded[i].state.isSameProject(result)) others.push_back(&loaded[i]);
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const LoadedRecord* left, const LoadedRecord* right) {
                     return left->state.updatedAt > right->state.updatedAt;
                   });
  if (others.empty()) return {std::move(result), {}, std::move(withoutRecord)};
  {
    std::map<FileKey, Kinds> known;
    for (const FileRecord& record : result.records) known[keyOf(record)] |= kindOf(record);
    for (const LoadedRecord* other : others) {
      for (const FileRecord& record : other->state.records) {
        Kinds& kinds = known[keyOf(record)];
        if (!addsAFile(kinds, kindOf(record))) continue;
        kinds |= kindOf(record);
        result.records.push_back(record);
      }
      for (const auto& [model, letter] : other->state.cameraAssignments) {
        result.cameraAssignments.emplace(model, letter);
      }
    }
  }

  // The drives of this project whose record is not the one that counts now (a save stopped
  // between two drives, or a drive that missed one): each is to get it at the next save. Never
  // one whose record holds what a save of this build would leave out, and none at all when a
  // newer build wrote the project's record: it is that build's to bring the drives together.
  LoadedProject project{std::nullopt, {}, std::move(withoutRecord)};
  const bool newerFormat = result.schemaVersion > kSchemaVersion ||
                           std::any_of(others.begin(), others.end(), [](const LoadedRecord* other) {
                             return other->state.schemaVersion > kSchemaVersion;
                           });
  if (newerFormat) {
    project.state = std::move(result);
    return project;
  }
  const std::uint64_t settled = digestOfText(result);
  std::vector<size_t> behind;
  auto addBehind = [&](const LoadedRecord& record, bool whole) {
    if (record.digest == settled || !whole) return;
    behind.insert(behind.end(), record.roots.begin(), record.roots.end());
  };
  addBehind(loaded[anchorIndex], anchorWhole);
  for (const LoadedRecord* other : others) {
    addBehind(*other, other->digest != settled && writesBackWhole(*other));
  }
  std::sort(behind.begin(), behind.end());
  project.state = std::move(result);
  for (size_t index : behind) project.behind.push_back(projectRoots[index]);
  return project;
}

std::optional<ProjectState> load(const std::vector<fs::path>& projectRoots) {
  return std::move(loadWithBehind(projectRoots).state);
}

namespace {

// Each drive's record is made in blocks of this size as it is written.
constexpr size_t kSaveBlock = size_t{1} << 20;

Error tooLargeToRead(const fs::path& file) {
  return Error(
      "The project record has grown larger than can be read back; it was not "
      "saved at " +
      file.string() + ".");
}

// The rest of the text is not made: it grew past the byte cap.
struct StopMaking {};

// Writes the record to one root and puts it in place: its text made for this drive alone, so
// that no other drive waits for this one or this one for another. `held` is heldBytes(state).
// Throws what stopped it; the root's earlier record then stays as it was.
void saveToRoot(size_t maxBytes, const ProjectState& state, size_t held, const fs::path& root,
                FileCalls& calls, const std::function<void()>& answered) {
  auto step = [&] {
    if (answered) answered();
  };
  const fs::path file = Layout::stateFile(root);
  // Never the root itself: a root that vanished (a drive pulled) must not be rebuilt on the
  // system disk. Nor a folder reached through a link, which could lead off the drive.
  files::makeFoldersBelow(root, file.parent_path(), calls);
  step();
  // What saves stopped by a kill left here: the record's size again per save, never given back.
  removeAbandonedTemporaries(root, calls);
  step();
  files::FileReplacement replacement(file, writerTag(), calls);
  step();
  size_t bytes = 0;
  bool readable = true;
  try {
    encodeInBlocks(state, kSaveBlock, [&](std::string_view block) {
      bytes += block.size();
      if (bytes > maxBytes) throw StopMaking();
      replacement.write(block);
      step();
    });
  } catch (const StopMaking&) {
    readable = false;
  }
  // A record the loader would refuse is never put in place: the one on the drive stays
  // readable, and its temporary file goes.
  if (!readable || held > heldLimit(bytes)) {
    replacement.abandon();
    throw tooLargeToRead(file);
  }
  replacement.commit();
  step();
}

// Whether the record holds no more drives per file record, nor camera assignments, than a
// record may: looked at before any file is opened.
bool withinCounts(const ProjectState& state) {
  return std::all_of(state.records.begin(), state.records.end(),
                     [](const FileRecord& record) {
                       return !record.copies || record.copies->size() <= kMaxCopies;
                     }) &&
         state.cameraAssignments.size() <= kMaxCameraAssignments;
}

}  // namespace

void saveOne(const ProjectState& state, const fs::path& root, FileCalls& calls,
             const std::function<void()>& answered) {
  if (!withinCounts(state)) throw tooLargeToRead(Layout::stateFile(root));
  saveToRoot(kMaxRecordBytes, state, heldBytes(state), root, calls, answered);
}

void save(const ProjectState& state, const std::vector<fs::path>& roots, FileCalls& calls) {
  saveWithin(kMaxRecordBytes, state, roots, calls);
}

void saveWithin(size_t maxBytes, const ProjectState& state, const std::vector<fs::path>& roots,
                FileCalls& calls) {
  std::vector<std::exception_ptr> errors(roots.size());
  // What needs no text is looked at before any file is opened.
  const bool readable = withinCounts(state);
  const size_t held = readable ? heldBytes(state) : 0;
  auto saveOne = [&](size_t index) noexcept {
    const fs::path file = Layout::stateFile(roots[index]);
    try {
      if (!readable) throw tooLargeToRead(file);
      saveToRoot(maxBytes, state, held, roots[index], calls, {});
    } catch (const std::exception& error) {
      kLog.warning("The project record couldn't be saved at " + file.string() + ": " +
                   error.what());
      errors[index] = std::current_exception();
    } catch (...) {
      errors[index] = std::current_exception();
    }
  };
  // Every drive is saved on its own thread, the first on this one: a drive that hangs or is
  // slow holds back no other drive's record. The save returns once every drive is done.
  std::vector<std::thread> others;
  std::vector<size_t> unstarted;
  for (size_t index = 1; index < roots.size(); ++index) {
    try {
      others.emplace_back(saveOne, index);
    } catch (const std::system_error&) {
      unstarted.push_back(index);
    }
  }
  if (!roots.empty()) saveOne(0);
  for (size_t index : unstarted) saveOne(index);
  for (std::thread& other : others) other.join();

  std::map<fs::path, std::exception_ptr> failures;
  for (size_t index = 0; index < roots.size(); ++index) {
    if (errors[index]) failures.emplace(roots[index], errors[index]);
  }
  if (!failures.empty()) throw ProjectStoreError::saveFailed(std::move(failures));
}

ProjectState adopt(const fs::path& projectRoot) {
  const Date now = dates::now();
  return ProjectState(paths::standardize(projectRoot).filename().string(), now, now,
                      BackupScope::wholeProject);
}

}  // namespace ProjectStore
}  // namespace ardentwick
