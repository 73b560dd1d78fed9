#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/date.h"
#include "engine/platform/error.h"
#include "engine/project/project_state.h"
#include "engine/project/project_template.h"

namespace ardentwick {

// What can go wrong creating, opening or extending a project. what() is the text the user sees.
class ProjectSetupError : public Error {
 public:
  enum class Kind {
    folderMissing,
    differentProject,
    noProjectFound,
    sameFolder,
    notAProject,
    unsafeName
  };

  // A parent folder chosen for a new project does not exist or is not a folder.
  static ProjectSetupError folderMissing(std::filesystem::path folder);
  // The drive being added holds the record of another project, named `name`.
  static ProjectSetupError differentProject(std::string name);
  // None of the project's folders exists.
  static ProjectSetupError noProjectFound();
  // The main and backup parents are the same folder.
  static ProjectSetupError sameFolder();
  // The folders hold no project record, and adopting them was not asked for.
  static ProjectSetupError notAProject();
  // The record read off a drive names the project with something that cannot be a folder name
  // ("..", "a/b", empty); the name later names project folders and reports.
  static ProjectSetupError unsafeName(std::string name);

  Kind kind() const noexcept { return m_kind; }
  // folderMissing's folder; empty otherwise.
  const std::filesystem::path& folder() const noexcept { return m_folder; }
  // differentProject's and unsafeName's name; empty otherwise.
  const std::string& name() const noexcept { return m_name; }

  friend bool operator==(const ProjectSetupError& left, const ProjectSetupError& right) {
    return left.m_kind == right.m_kind && left.m_folder == right.m_folder &&
           left.m_name == right.m_name;
  }

 private:
  ProjectSetupError(Kind kind, std::filesystem::path folder, std::string name,
                    const std::string& message);

  Kind m_kind;
  std::filesystem::path m_folder;
  std::string m_name;
};

// Settles the project record before a session starts: a new project, an existing one opened
// from its roots, or a further drive joining the open one.
namespace ProjectSetup {

struct CreatedProject {
  std::vector<std::filesystem::path> roots;  // the main project folder first
  ProjectState state;
};

// Checks everything first (name, parents, the same folder twice, a name already taken), then
// builds the main project with the full template and the backup, when given, with the layout
// the scope asks for, and saves the first record on both. Throws ProjectSetupError,
// LayoutError, TemplateError, ProjectStoreError or the file system's error.
CreatedProject create(std::string_view name, const std::filesystem::path& mainParent,
                      const std::optional<std::filesystem::path>& backupParent, BackupScope scope,
                      const ProjectTemplate& projectTemplate, Date now);

// The record of an existing project from those of its roots that are folders; with
// adoptIfNeeded a folder without a record becomes a project named after it, and its first
// record is saved. Refuses a record whose name is not a safe single path component. The
// roots' record folders lose what killed saves left. Writes no record of an existing project:
// a root whose record lacks what another root's holds is named in `behind`, for the session's
// recorder to bring up to date once the project is open (ProjectRecorder::noteBehind,
// catchUp). Throws ProjectSetupError or the store's errors.
struct OpenedProject {
  ProjectState state;
  // The roots, in the given order, that do not hold the record as it is: behind
  // (ProjectStore::loadWithBehind), without a record, or not there to be read.
  std::vector<std::filesystem::path> behind;
};
OpenedProject openWithBehind(const std::vector<std::filesystem::path>& roots, bool adoptIfNeeded);
// The same, its record only.
ProjectState open(const std::vector<std::filesystem::path>& roots, bool adoptIfNeeded);

// The record the open project carries once `root` joins it: unchanged when the root has no
// record, merged with the root's record of the same project. Throws
// ProjectSetupError::differentProject or the store's reading errors; never writes.
ProjectState stateForNewDestination(const std::filesystem::path& root, const ProjectState& current);

}  // namespace ProjectSetup
}  // namespace ardentwick
