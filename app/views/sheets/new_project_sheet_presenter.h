#pragma once

#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/model/presented_error.h"
#include "app/views/common/folder_chooser.h"
#include "engine/platform/date.h"
#include "engine/project/project_naming.h"
#include "engine/project/project_state.h"

namespace ardentwick {

class AppSettings;

// The new-project sheet without its widgets: the fields of one presentation, the name and
// folder rules, and what the answers of the model's create and continue calls mean for the sheet.
class NewProjectSheetPresenter {
 public:
  using Today = std::function<Date()>;

  // What the Create button asks of the model: the name exactly as typed.
  struct CreateRequest {
    QString name;
    std::filesystem::path main;
    std::optional<std::filesystem::path> backup;
    BackupScope scope = BackupScope::wholeProject;
    friend bool operator==(const CreateRequest&, const CreateRequest&) = default;
  };
  // What "Continue That Project" asks of the model.
  struct ContinueRequest {
    QString name;
    std::filesystem::path main;
    std::optional<std::filesystem::path> backup;
    friend bool operator==(const ContinueRequest&, const ContinueRequest&) = default;
  };

  // The settings are read at every call; `today` gives the date of the date prefix.
  explicit NewProjectSheetPresenter(AppSettings& settings, Today today = dates::now);

  AppSettings& settings() const { return m_settings; }

  // --- Fields of one presentation, all empty at first ---------------------------------------
  const QString& name() const { return m_name; }
  void setName(QString name) { m_name = std::move(name); }
  const std::optional<std::filesystem::path>& mainFolder() const { return m_mainFolder; }
  void setMainFolder(std::optional<std::filesystem::path> folder);
  const std::optional<std::filesystem::path>& backupFolder() const { return m_backupFolder; }
  void setBackupFolder(std::optional<std::filesystem::path> folder);
  bool backupCapturedOnly() const { return m_backupCapturedOnly; }
  void setBackupCapturedOnly(bool capturedOnly) { m_backupCapturedOnly = capturedOnly; }
  // The folder name of a project that already exists; the question about it shows while set.
  const std::optional<QString>& existingName() const { return m_existingName; }
  void clearExistingName() { m_existingName.reset(); }
  // The sheet's own error alert shows while set.
  const std::optional<PresentedError>& error() const { return m_error; }
  void clearError() { m_error.reset(); }
  // True from a create or continue call until its answer; the sheet starts no second one.
  bool isWorking() const { return m_working; }

  // --- Derived ------------------------------------------------------------------------------
  // "2025-03-07_" or "QOVA0018_" (see NewProjectNames::prefix).
  QString prefix(ProjectNamingStyle style) const;
  ProjectNamingStyle namingStyle() const;
  // Stores the style and puts its prefix in place of the old style's at the start of the name.
  void setNamingStyle(ProjectNamingStyle style);
  // Something is left of the name once sanitized, it is more than the prefix, and a main
  // folder is chosen. The backup is not checked here.
  bool canCreate() const;
  // What is missing while Create is disabled, said beside it: "Enter a project name." (empty,
  // only the prefix, or nothing left once sanitized) before "Choose a main drive."; none when
  // Create can be pressed, or while a call runs.
  std::optional<QString> createReason() const;
  // "The folder will be called “<sanitized>”." when the folder name differs from the name.
  std::optional<QString> folderHint() const;
  // The backup-only checkbox is usable only with a backup folder (its value is kept anyway).
  bool canChooseCapturedOnly() const { return m_backupFolder.has_value(); }

  // When the sheet is shown: the prefix as the name if it is empty.
  void prefill();
  // The remembered main and backup folders, as the settings hold them, to be looked for.
  std::vector<std::optional<std::filesystem::path>> rememberedFolders() const;
  // Those of them found there (none for one that is not: a drive that is not connected is left
  // out without a word) fill their rows, unless the user chose or removed a folder meanwhile.
  void rememberedThere(const std::vector<std::optional<std::filesystem::path>>& found);

  // --- Folder rows --------------------------------------------------------------------------
  // "None" for the optional row, "Not chosen" for the other.
  static QString emptyFolderText(bool isOptional);
  // Opens in the current folder, else where drives appear.
  static FolderRequest folderRequest(const std::optional<std::filesystem::path>& current);
  // A cancelled chooser keeps the folder chosen before.
  static std::optional<std::filesystem::path> chosenFolder(
      const std::optional<std::filesystem::path>& current,
      const std::optional<std::filesystem::path>& answer);

  // --- Creating and continuing --------------------------------------------------------------
  // None without a main folder or while a call runs; otherwise the call has started.
  std::optional<CreateRequest> startCreate();
  std::optional<ContinueRequest> startContinue();
  // The answer of the call: true when the sheet closes (nothing thrown, the model's own
  // refusals included). A PresentedError is shown as it is; "already exists" asks about
  // continuing that project; anything else is shown as "Couldn't create the project." or
  // "Couldn't open the project." with its message.
  bool createFinished(std::exception_ptr thrown);
  bool continueFinished(std::exception_ptr thrown);

  // "A project called <existingName> already exists here."
  QString existingTitle() const;
  static QString existingMessage();

 private:
  AppSettings& m_settings;
  Today m_today;
  QString m_name;
  std::optional<std::filesystem::path> m_mainFolder;
  std::optional<std::filesystem::path> m_backupFolder;
  bool m_mainChosen = false;
  bool m_backupChosen = false;
  bool m_backupCapturedOnly = false;
  std::optional<QString> m_existingName;
  std::optional<PresentedError> m_error;
  bool m_working = false;
};

}  // namespace ardentwick
