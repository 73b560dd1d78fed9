#include "engine/project/project_store.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <tuple>
#include <utility>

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

// (kind, day, camera, card, relativePath): one file of one card folder.
using FileKey = std::tuple<int, std::string, std::string, std::string, std::string>;

FileKey keyOf(const FileRecord& record) {
  return {record.kind ? static_cast<int>(*record.kind) : -1, record.day, record.camera, record.card,
          record.relativePath};
}

struct LoadedRecord {
  ProjectState state;
  std::uint64_t digest = 0;  // of the file's bytes
};

}  // namespace

std::optional<ProjectState> load(const std::vector<fs::path>& projectRoots) {
  std::vector<LoadedRecord> loaded;
  std::exception_ptr firstError;
  for (const fs::path& root : projectRoots) {
    const fs::path file = Layout::stateFile(root);
    try {
      // The drives are saved together, so their records are mostly the same bytes: a copy
      // adds nothing to what is loaded, and decoding it would hold the record twice.
      if (!loaded.empty()) {
        const std::uint64_t digest = digestOf(file, systemFileCalls());
        if (std::any_of(loaded.begin(), loaded.end(),
                        [&](const LoadedRecord& known) { return known.digest == digest; })) {
          continue;
        }
      }
      auto [state, digest] = decodeFile(file, systemFileCalls());
      loaded.push_back({std::move(state), digest});
    } catch (const PosixError& error) {
      if (error.call() == "open" && (error.code() == ENOENT || error.code() == ENOTDIR)) continue;
      kLog.warning("The project record at " + file.string() + " couldn't be read: " + error.what());
      if (!firstError) firstError = std::current_exception();
    } catch (const Error& error) {
      kLog.warning("The project record at " + file.string() + " couldn't be read: " + error.what());
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (loaded.empty()) {
    if (firstError) std::rethrow_exception(firstError);
    return std::nullopt;
  }

  size_t anchorIndex = 0;
  for (size_t i = 1; i < loaded.size(); ++i) {
    if (loaded[i].state.updatedAt > loaded[anchorIndex].state.updatedAt) anchorIndex = i;
  }
  ProjectState result = std::move(loaded[anchorIndex].state);

  // A reused drive can carry another project of the same name; any choice between them could
  // overwrite the real one on the next save.
  for (const LoadedRecord& other : loaded) {
    if (other.state.name == result.name && !other.state.isSameProject(result)) {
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
  if (others.empty()) return result;
  std::set<FileKey> known;
  for (const FileRecord& record : result.records) known.insert(keyOf(record));
  for (const LoadedRecord* other : others) {
    for (const FileRecord& record : other->state.records) {
      if (known.insert(keyOf(record)).second) result.records.push_back(record);
    }
    for (const auto& [model, letter] : other->state.cameraAssignments) {
      result.cameraAssignments.emplace(model, letter);
    }
  }
  return result;
}

void save(const ProjectState& state, const std::vector<fs::path>& roots, FileCalls& calls) {
  const std::string bytes = encode(state);
  // A record the loader would refuse is never written: the one on the drives stays readable.
  const bool readable = bytes.size() <= kMaxRecordBytes &&
                        std::all_of(state.records.begin(), state.records.end(),
                                    [](const FileRecord& record) {
                                      return !record.copies || record.copies->size() <= kMaxCopies;
                                    }) &&
                        heldBytes(state) <= heldLimit(bytes.size()) &&
                        state.cameraAssignments.size() <= kMaxCameraAssignments;
  std::map<fs::path, std::exception_ptr> failures;
  for (const fs::path& root : roots) {
    const fs::path file = Layout::stateFile(root);
    try {
      if (!readable) {
        throw Error(
            "The project record has grown larger than can be read back; it was not "
            "saved at " +
            file.string() + ".");
      }
      // Never the root itself: a root that vanished (a drive pulled) must not be rebuilt on the
      // system disk. Nor a folder reached through a link, which could lead off the drive.
      files::makeFoldersBelow(root, file.parent_path(), calls);
      files::replaceAtomically(file, bytes, calls);
    } catch (const Error& error) {
      kLog.warning("The project record couldn't be saved at " + file.string() + ": " +
                   error.what());
      failures.emplace(root, std::current_exception());
    }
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
