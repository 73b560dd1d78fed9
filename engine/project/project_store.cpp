#include "engine/project/project_store.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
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

namespace {

// The record is made in blocks of this size and each block written to every drive.
constexpr size_t kSaveBlock = size_t{2} << 20;

Error tooLargeToRead(const fs::path& file) {
  return Error(
      "The project record has grown larger than can be read back; it was not "
      "saved at " +
      file.string() + ".");
}

// One drive's record being replaced.
struct SaveTarget {
  fs::path root;
  fs::path file;
  std::unique_ptr<files::FileReplacement> replacement;
};

// The rest of the text is not made: it grew past kMaxRecordBytes, or no drive is left.
struct StopMaking {};

}  // namespace

void save(const ProjectState& state, const std::vector<fs::path>& roots, FileCalls& calls) {
  saveWithin(kMaxRecordBytes, state, roots, calls);
}

void saveWithin(size_t maxBytes, const ProjectState& state, const std::vector<fs::path>& roots,
                FileCalls& calls) {
  std::map<fs::path, std::exception_ptr> failures;
  auto fail = [&](SaveTarget& target) {
    target.replacement.reset();
    try {
      throw;
    } catch (const Error& error) {
      kLog.warning("The project record couldn't be saved at " + target.file.string() + ": " +
                   error.what());
    }
    failures.emplace(target.root, std::current_exception());
  };
  std::vector<SaveTarget> targets;
  for (const fs::path& root : roots) targets.push_back({root, Layout::stateFile(root), {}});

  // A record the loader would refuse is never written: the one on the drives stays readable.
  // What needs no text is looked at first; the text's size once it is made, before any drive's
  // record is replaced.
  bool readable = std::all_of(state.records.begin(), state.records.end(),
                              [](const FileRecord& record) {
                                return !record.copies || record.copies->size() <= kMaxCopies;
                              }) &&
                  state.cameraAssignments.size() <= kMaxCameraAssignments;
  size_t bytes = 0;
  if (readable) {
    for (SaveTarget& target : targets) {
      try {
        // Never the root itself: a root that vanished (a drive pulled) must not be rebuilt on
        // the system disk. Nor a folder reached through a link, which could lead off the drive.
        files::makeFoldersBelow(target.root, target.file.parent_path(), calls);
        target.replacement = std::make_unique<files::FileReplacement>(target.file, calls);
      } catch (const Error&) {
        fail(target);
      }
    }
    // The text is made once, each block written to every drive still being written.
    auto writing = [&] {
      return std::any_of(targets.begin(), targets.end(),
                         [](const SaveTarget& target) { return target.replacement != nullptr; });
    };
    try {
      if (writing()) {
        encodeInBlocks(state, kSaveBlock, [&](std::string_view block) {
          bytes += block.size();
          if (bytes > maxBytes) {
            readable = false;
            throw StopMaking();
          }
          for (SaveTarget& target : targets) {
            if (!target.replacement) continue;
            try {
              target.replacement->write(block);
            } catch (const Error&) {
              fail(target);
            }
          }
          if (!writing()) throw StopMaking();
        });
        readable = heldBytes(state) <= heldLimit(bytes);
      }
    } catch (const StopMaking&) {
    }
  }
  for (SaveTarget& target : targets) {
    if (failures.contains(target.root)) continue;
    try {
      if (!readable) {
        // Its temporary file goes; its record stays as it was.
        target.replacement.reset();
        throw tooLargeToRead(target.file);
      }
      target.replacement->commit();
    } catch (const Error&) {
      fail(target);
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
