#pragma once

#include <QWidget>

#include "app/services/background_work.h"
#include "app/views/settings/settings_window_presenter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ardentwick {

class AppSettings;
class ElidedLabel;
class FolderChooser;

// The settings window: one form over every setting, each control writing its setting at once.
// It follows the settings when anything else changes them, and looks at the template folder
// again each time it is shown. Escape and Ctrl+W close it. It is never taller than
// kMaximumHeight (a 1366 × 768 screen's window with its title bar): the sections scroll.
//
// Object names: settingsWindow, settingsScroll (the scroll area), settingsContent.
class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 540;
  static constexpr int kMaximumHeight = 660;

  SettingsWindow(AppSettings& settings, FolderChooser& chooser, QWidget* parent = nullptr);

  SettingsWindowPresenter& presenter() { return m_presenter; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The folder row of a default folder: its text, "Choose…" and, with `clearName`, "Clear".
  struct FolderRowWidgets {
    ElidedLabel* text = nullptr;
    QPushButton* choose = nullptr;
    QPushButton* clear = nullptr;
  };

  // The form's sections, each added below the ones before in `column`, with their controls
  // wired to the settings.
  // The template folder: its name, "Choose…", "Reset" and the warning of a folder that is no
  // template.
  void addTemplateSection(QVBoxLayout* column);
  // The project names: the naming style, the job prefix and the next job number.
  void addNamesSection(QVBoxLayout* column);
  // The main and backup drives' default folders.
  void addDefaultFoldersSection(QVBoxLayout* column);
  // Whether and how proxies are made.
  void addProxiesSection(QVBoxLayout* column);
  // The start screen's background, the cards' camera icons and the quit question.
  void addGeneralSection(QVBoxLayout* column);
  // Whether and which reports are saved after each card.
  void addReportsSection(QVBoxLayout* column);
  // How many cards copy at once.
  void addCopyingSection(QVBoxLayout* column);
  // Refreshes the form whenever anything changes a setting.
  void followSettings();

  void refresh();
  // The window's height: the whole form where it fits, else as much as fits.
  void fitHeight();
  void chooseTemplate();
  // The template folder looked at again, off the GUI thread (each time the window is shown).
  void checkTemplate();
  // Names the folders shown that have no name yet, or with `again` all of them, off the GUI
  // thread.
  void nameFolders(bool again = false);
  void commitNextJobNumber();
  void chooseDefaultFolder(bool backup);

  SettingsWindowPresenter m_presenter;
  FolderChooser& m_chooser;

  QWidget* m_content = nullptr;

  ElidedLabel* m_templateText = nullptr;
  QPushButton* m_resetTemplate = nullptr;
  QWidget* m_templateWarning = nullptr;
  QLabel* m_templateWarningIcon = nullptr;
  QLabel* m_templateWarningText = nullptr;
  QComboBox* m_naming = nullptr;
  QLineEdit* m_jobPrefix = nullptr;
  QLineEdit* m_nextJobNumber = nullptr;
  QLabel* m_jobNumberFooter = nullptr;
  FolderRowWidgets m_mainFolder;
  FolderRowWidgets m_backupFolder;
  QCheckBox* m_makeProxies = nullptr;
  QComboBox* m_proxyCodec = nullptr;
  QComboBox* m_proxyScale = nullptr;
  QCheckBox* m_animatedBackground = nullptr;
  QCheckBox* m_cameraIcons = nullptr;
  QCheckBox* m_confirmQuit = nullptr;
  QCheckBox* m_saveReports = nullptr;
  QCheckBox* m_writePDF = nullptr;
  QCheckBox* m_writeMHL = nullptr;
  QLabel* m_concurrency = nullptr;
  QToolButton* m_concurrencyUp = nullptr;
  QToolButton* m_concurrencyDown = nullptr;
  BackgroundWork m_work{this};  // last: gone, delivering nothing more, before the rest
};

}  // namespace ardentwick
