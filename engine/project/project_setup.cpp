/*
 * Builds new projects under one or two parent folders, reads existing ones back from those of
 * their roots that are folders, and computes the record for a joining root. Storage is left to
 * ProjectStore and folder building to ProjectTemplate; the code here fixes the order of the steps
 * and the reasons to refuse. In openWithBehind a name read or adopted from a drive passes
 * checkedName before it is saved or returned. Nothing is remembered between calls, so each one
 * looks at the disk afresh.
 */
#include "engine/project/project_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/project/layout.h"
#include "engine/project/project_record_file.h"
#include "engine/project/project_store.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// The standardized path with every symbolic link resolved.
fs::path resolved(const fs::path& folder) {
  char buffer[PATH_MAX];
  // realpath fails on a path that does not exist, so create calls this only after its folder
  // check; it can still throw, for instance when the folder goes in between.
  if (::realpath(folder.c_str(), buffer) == nullptr) throw PosixError("realpath", folder, errno);
  return paths::standardize(buffer);
}

// Keeps the given order, which openWithBehind relies on when it adopts from the first entry. The
// paths are copied unchanged, so they can be matched against the caller's roots later. The result
// may be empty.
std::vector<fs::path> existingFolders(const std::vector<fs::path>& roots) {
  std::vector<fs::path> present;
  for (const fs::path& root : roots) {
    if (files::isFolderFollowing(root)) present.push_back(root);
  }
  return present;
}

// The name becomes a folder name (drives added, report names): nothing that could leave its
// folder is let through, whoever wrote the record.
const ProjectState& checkedName(const ProjectState& state) {
  if (!paths::isSafeComponent(state.name)) throw ProjectSetupError::unsafeName(state.name);
  return state;
}

std::string lastComponent(const fs::path& folder) {
  // filename() is empty for a path that ends in a slash, such as "/mnt/a/", hence the
  // standardizing first.
  return paths::standardize(folder).filename().string();
}

}  // namespace

ProjectSetupError::ProjectSetupError(Kind kind, fs::path folder, std::string name,
                                     const std::string& message)
    : Error(message), m_kind(kind), m_folder(std::move(folder)), m_name(std::move(name)) {}

ProjectSetupError ProjectSetupError::folderMissing(fs::path folder) {
  // Built before folder is moved from below. A Linux folder name can be any bytes, so only the
  // message is made valid UTF-8; the stored folder keeps its bytes.
  std::string message = "\u201C" + unicode::toValidUtf8(lastComponent(folder)) +
                        "\u201D isn't available. Make sure its drive is connected.";
  return ProjectSetupError(Kind::folderMissing, std::move(folder), {}, message);
}

ProjectSetupError ProjectSetupError::differentProject(std::string name) {
  std::string message =
      "That drive already has a different project called " + unicode::toValidUtf8(name) + ".";
  return ProjectSetupError(Kind::differentProject, {}, std::move(name), message);
}

ProjectSetupError ProjectSetupError::noProjectFound() {
  return ProjectSetupError(
      Kind::noProjectFound, {}, {},
      "The project's folders couldn't be found. Make sure its drives are connected.");
}

ProjectSetupError ProjectSetupError::sameFolder() {
  return ProjectSetupError(Kind::sameFolder, {}, {}, "Main and backup drives must be different.");
}

ProjectSetupError ProjectSetupError::notAProject() {
  return ProjectSetupError(
      Kind::notAProject, {}, {},
      "That folder isn't an Ardentwick project. Use New Project to start one.");
}

ProjectSetupError ProjectSetupError::unsafeName(std::string name) {
  std::string message = "The project's record names it \u201C" + unicode::toValidUtf8(name) +
                        "\u201D, which can't be used as a folder name.";
  return ProjectSetupError(Kind::unsafeName, {}, std::move(name), message);
}

namespace ProjectSetup {

CreatedProject create(std::string_view typedName, const fs::path& mainParent,
                      const std::optional<fs::path>& backupParent, BackupScope scope,
                      const ProjectTemplate& projectTemplate, Date now) {
  const std::string name = Layout::sanitizeProjectName(typedName);

  std::vector<fs::path> parents = {mainParent};
  if (backupParent) parents.push_back(*backupParent);
  for (const fs::path& parent : parents) {
    // Has to come before resolved() below, which would report a missing parent as a realpath error
    // instead of folderMissing.
    if (!files::isFolderFollowing(parent)) throw ProjectSetupError::folderMissing(parent);
  }
  // Compared with links resolved, so a backup parent that is a link to the main parent is refused
  // although the two paths differ as text.
  if (backupParent && resolved(mainParent) == resolved(*backupParent)) {
    throw ProjectSetupError::sameFolder();
  }
  // Both parents are checked before either is built, so a name taken on the backup does not leave
  // a new main project behind.
  for (const fs::path& parent : parents) {
    if (files::existsNoFollowOrThrow(parent / name))
      throw TemplateError::alreadyExists(parent / name);
  }

  CreatedProject created;
  created.roots.push_back(projectTemplate.createProject(name, mainParent, TemplateLayout::full));
  if (backupParent) {
    TemplateLayout layout =
        scope == BackupScope::capturedOnly ? TemplateLayout::capturedOnly : TemplateLayout::full;
    created.roots.push_back(projectTemplate.createProject(name, *backupParent, layout));
  }

  // Both dates start as the same moment. The constructor cuts them to whole milliseconds, so the
  // state returned here matches what is later read back.
  created.state = ProjectState(name, now, now, scope);
  ProjectStore::save(created.state, existingFolders(created.roots));
  return created;
}

OpenedProject openWithBehind(const std::vector<fs::path>& roots, bool adoptIfNeeded) {
  std::vector<fs::path> present = existingFolders(roots);
  if (present.empty()) throw ProjectSetupError::noProjectFound();

  // What saves stopped by a kill left on the drives.
  for (const fs::path& root : present) {
    ProjectStore::removeAbandonedTemporaries(root, systemFileCalls());
  }
  ProjectStore::LoadedProject loaded = ProjectStore::loadWithBehind(present);
  OpenedProject opened;
  if (loaded.state) {
    checkedName(*loaded.state);
    // A drive whose record lacks what another holds is not written here: opening waits for
    // no write. The session's recorder brings it up to date once the project is open.
    for (const fs::path& root : roots) {
      // Walks roots rather than present, to keep the caller's order and to include roots that are
      // not there. With roots A, B and C, where B is unplugged and C has no record, behind becomes
      // B, C.
      const bool absent = std::find(present.begin(), present.end(), root) == present.end();
      const bool behind =
          std::find(loaded.behind.begin(), loaded.behind.end(), root) != loaded.behind.end() ||
          std::find(loaded.withoutRecord.begin(), loaded.withoutRecord.end(), root) !=
              loaded.withoutRecord.end();
      if (absent || behind) opened.behind.push_back(root);
    }
    // Moved, not copied: a large record would be held twice.
    opened.state = std::move(*loaded.state);
    return opened;
  }
  if (!adoptIfNeeded) throw ProjectSetupError::notAProject();

  // Reached only when the store found no record on the present roots. The first of them alone is
  // adopted from, and the name is checked before the save puts it on all of them.
  ProjectState adopted = ProjectStore::adopt(present.front());
  checkedName(adopted);
  ProjectStore::save(adopted, present);
  // The present roots were just given the record, so only the absent ones are listed.
  for (const fs::path& root : roots) {
    if (std::find(present.begin(), present.end(), root) == present.end()) {
      opened.behind.push_back(root);
    }
  }
  opened.state = std::move(adopted);
  return opened;
}

// Has the same effects on disk as openWithBehind, adoption included. The list of roots that are
// behind is dropped, so a caller that must bring them up to date needs the other function.
ProjectState open(const std::vector<fs::path>& roots, bool adoptIfNeeded) {
  return std::move(openWithBehind(roots, adoptIfNeeded).state);
}

ProjectState stateForNewDestination(const fs::path& root, const ProjectState& current) {
  if (!files::existsNoFollowOrThrow(Layout::stateFile(root))) return current;
  std::optional<ProjectState> found = ProjectStore::load({root});
  if (!found) return current;
  // The open project is the base of the merge, so its name, creation date and scope stay. A shared
  // name is not enough: two projects called "Film" created an hour apart are different, and the
  // root is refused.
  if (found->isSameProject(current)) return current.merged(*found);
  throw ProjectSetupError::differentProject(found->name);
}

}  // namespace ProjectSetup
}  // namespace ardentwick
