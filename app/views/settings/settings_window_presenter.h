#pragma once

#include <QLocale>
#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/views/common/folder_chooser.h"

namespace ardentwick {

class AppSettings;

// The settings window's texts and rules over the settings store. Every value is read from the
// store at each call, so the window needs no saving; the only state of its own is the warning
// about the template folder and the names of the folders it shows. Whatever looks at a folder
// (its name, the template's check) is a static call for a thread other than the GUI thread,
// since a drive may hang; its answer is handed back here.
class SettingsWindowPresenter {
 public:
  static constexpr std::int64_t kFewestCards = 1;
  static constexpr std::int64_t kMostCards = 8;

  explicit SettingsWindowPresenter(AppSettings& settings);

  AppSettings& settings() const { return m_settings; }

  // --- New projects: the template folder ----------------------------------------------------
  // The chosen folder's drive and name, or "Built-in QOVA template".
  QString templateText() const;
  QString templateToolTip() const;
  bool canResetTemplate() const;
  // The red warning under the template row, while there is one.
  const std::optional<QString>& templateWarning() const { return m_templateWarning; }
  // The chosen template folder, if one is set.
  std::optional<std::filesystem::path> templateFolder() const;
  // The template folder's problem, worded; none when it is usable. Blocking.
  static std::optional<QString> problemText(const std::filesystem::path& folder);
  // The chosen folder looked at again (each time the window is shown): `problem` is what
  // problemText found. Never changes the setting; an answer for a folder no longer chosen is
  // dropped.
  void templateChecked(const std::filesystem::path& folder, std::optional<QString> problem);
  FolderRequest templateRequest() const;
  // A folder the user chose, with what problemText found: kept when it is a folder, else only
  // the warning changes.
  void templateChosen(const std::filesystem::path& folder, std::optional<QString> problem);
  void resetTemplate();

  // --- Project names ------------------------------------------------------------------------
  // "With job numbers, the next project is suggested as QOVA0001_…, and each project you
  // create moves it on by one."
  QString jobNumberFooter() const;
  // The last job number + 1 in the locale, without group separators; empty when there is no
  // next number.
  QString nextJobNumberText(const QLocale& locale) const;
  // Stores an entered next job number n as n − 1 (0 for n of 1 or less). False, and nothing
  // stored, when the text is no whole number of the locale that fits 64 bits.
  bool enterNextJobNumber(const QString& text, const QLocale& locale);

  // --- Default folders ----------------------------------------------------------------------
  // The folder's drive and name once named, its own name until then; `empty` without one.
  QString folderText(const std::optional<QString>& path, const QString& empty) const;
  static FolderRequest defaultFolderRequest(const std::optional<QString>& path);

  // --- Folder names -------------------------------------------------------------------------
  // The folders shown (the template and the default folders that are set) not named yet nor
  // being named, or with `again` all of them (each time the window is shown); they count as
  // being named from now on, and a name known keeps showing until the new one comes.
  std::vector<std::filesystem::path> foldersToName(bool again = false);
  // Each folder's drive and name, as the folder display gives them. Blocking.
  static std::map<std::filesystem::path, QString> names(
      const std::vector<std::filesystem::path>& folders);
  void named(const std::map<std::filesystem::path, QString>& names);

  // --- Copying ------------------------------------------------------------------------------
  QString concurrencyText() const;
  // Whether the stepper can go one up (+1) or down (−1) from the stored value.
  bool canStepConcurrency(int direction) const;
  // One step, landing inside 1 to 8 (a stored 12 steps down to 8).
  void stepConcurrency(int direction);

 private:
  QString shownName(const std::filesystem::path& folder) const;

  AppSettings& m_settings;
  std::optional<QString> m_templateWarning;
  std::map<std::filesystem::path, QString> m_names;
  std::set<std::filesystem::path> m_asked;  // named or being named
};

}  // namespace ardentwick
