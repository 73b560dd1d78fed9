#pragma once

#include <QLocale>
#include <QString>

#include <filesystem>
#include <optional>

#include "app/views/common/folder_chooser.h"

namespace ardentwick {

class AppSettings;

// The settings window's texts and rules over the settings store. Every value is read from the
// store at each call, so the window needs no saving; the only state of its own is the warning
// about the template folder.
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
  // Looks at the chosen folder again (each time the window is shown); never changes the setting.
  void checkTemplate();
  FolderRequest templateRequest() const;
  // A folder the user chose: kept when it is a folder, else only the warning changes.
  void templateChosen(const std::filesystem::path& folder);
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
  static QString folderText(const std::optional<QString>& path, const QString& empty);
  static FolderRequest defaultFolderRequest(const std::optional<QString>& path);

  // --- Copying ------------------------------------------------------------------------------
  QString concurrencyText() const;
  // Whether the stepper can go one up (+1) or down (−1) from the stored value.
  bool canStepConcurrency(int direction) const;
  // One step, landing inside 1 to 8 (a stored 12 steps down to 8).
  void stepConcurrency(int direction);

 private:
  static std::optional<QString> problemText(const std::filesystem::path& folder);

  AppSettings& m_settings;
  std::optional<QString> m_templateWarning;
};

}  // namespace ardentwick
